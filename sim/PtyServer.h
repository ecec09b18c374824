// A pseudo-terminal served by a thread of its own. The slave side is what clients open (raw
// mode is set on it); the server reads the master side and hands the bytes to a handler,
// which answers through Send.
//
// A client may close the slave and open it again. A client may also set the exclusive-use flag
// (TIOCEXCL) and be killed before it clears it: the flag stays with the terminal while the master
// is open, refuses every ordinary user after, and only a file on the slave can clear it, which
// the server could no longer open. So, where inotify can tell the slave's closes, the server
// holds a file of its own on the slave (read-only, never read); any close makes it look whether a
// client still holds the slave (LookForClient), and when none does, the client has gone: the
// flag it left is cleared and the answers it did not read are dropped. Without inotify, or when
// the slave cannot be had, the server holds nothing: while no client holds the slave the kernel
// reports a hang-up on the master, and the server waits for the next open (told by inotify where
// it can, else by looking again every few milliseconds).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <time.h>

namespace sim {

class PtyServer;

// Called on the serving thread.
class PtyHandler {
public:
    virtual void Received(const std::uint8_t* data, std::size_t length, PtyServer& server) = 0;
    // How many bytes the handler takes now; the rest waits in the pseudo-terminal's queue
    // (and the client's writes block once that is full), as on a USB link with flow control.
    virtual std::size_t InputRoom() const { return SIZE_MAX; }
    // The input that had arrived has been handled (as far as one can tell without another read).
    virtual void Drained() {}
    // The last client closed the slave.
    virtual void ClientClosed() {}
    // When the server should call Timer (nullopt: no timer).
    virtual std::optional<std::chrono::steady_clock::time_point> TimerDue() const {
        return std::nullopt;
    }
    virtual void Timer() {}

protected:
    ~PtyHandler() = default;
};

class PtyServer {
public:
    // Opens the pseudo-terminal; throws std::system_error when it cannot.
    PtyServer();
    ~PtyServer(); // Stop
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    const std::string& DevicePath() const { return devicePath; }

    void Start(PtyHandler& handler);
    // Ends the serving thread promptly and closes the pseudo-terminal.
    void Stop();

    // For the handler, on the serving thread:
    // Waits, unless the server is told to stop; false then.
    bool Pause(std::chrono::microseconds duration);
    // Sends bytes to the client; bytes sent after the client has gone are lost.
    void Send(const std::uint8_t* data, std::size_t length);
    // Closes the pseudo-terminal: the device vanishes and serving ends.
    void HangUp();

    bool HungUp() const { return hungUp.load(); }

private:
    void Serve(PtyHandler& handler);
    bool WaitForClient(PtyHandler& handler);
    // At most `most` bytes.
    bool ReadAvailable(PtyHandler& handler, bool toTheEnd, std::size_t most = SIZE_MAX);
    // The server's own file on the slave: taken while no client has the exclusive-use flag set
    // (or by root), and watched for the slave's closes; else, watched for its opens.
    void HoldSlave();
    int OpenSlave() const;
    void Watch(std::uint32_t events);
    void DrainNotify();
    // Lets go of the server's hold for a moment to see whether a client still holds the slave;
    // sets `departure` when none does.
    void LookForClient();
    // The client found gone: what it sent is handled, then ClientClosed, then what it did not
    // read is dropped.
    void ClientLeft(PtyHandler& handler);
    // How long to wait for input before the handler's timer is due (nullopt: no timer).
    std::optional<timespec> Timeout(const PtyHandler& handler) const;
    bool WaitWritable();
    void CloseMaster();

    int master = -1;
    int wake = -1;   // eventfd: Stop
    int notify = -1; // inotify on the slave device, or -1
    int slave = -1;  // the server's own hold on the slave, or -1
    // The client has gone, leaving this many bytes to read; handled by the serving loop.
    std::optional<std::size_t> departure;
    // No client is there since the last one went: answers are lost until one writes.
    bool clientAbsent = false;
    std::string devicePath;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> hungUp{false};
};

} // namespace sim
