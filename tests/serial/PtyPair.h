// A pseudo-terminal pair for serial tests: CSerial opens the device by its path, the test plays
// the other end on the master side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& DevicePath() const { return m_devicePath; }
    int Master() const { return m_master; }

    // The far end's side of the line.
    void Send(const std::string& bytes) const;
    // What has arrived at the far end within timeoutMs, up to count bytes.
    std::string Receive(std::size_t count, int timeoutMs = 1000) const;
    // Everything waiting at the far end right now.
    std::string Drain() const;
    // Waits until what the far end sent can be read on the device side.
    bool WaitUntilDeviceReadable(int timeoutMs = 1000) const;
    // Waits until the device side has read everything that reached it: the count of bytes
    // waiting there has fallen to 0. Call it once they are readable.
    bool WaitUntilDeviceHasRead(int timeoutMs = 5000) const;
    // The far end goes away: the device side sees a hang-up.
    void HangUp();

private:
    int m_master = -1;
    int m_slave = -1; // held open so the master never reads a hang-up between opens
    std::string m_devicePath;
};
