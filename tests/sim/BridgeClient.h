// A bare client of the bridge for the virtual board's tests: raw packets on the pseudo-terminal
// through plain file descriptors, and the flash framing the bridge commands build.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A chip name as a test name: "nor-16m" -> "nor_16m".
std::string TestName(std::string chip);

// A 70-byte packet with the leading bytes given and the rest zero.
Bytes MakePacket(std::initializer_list<std::uint8_t> head);
Bytes MakeWritePacket(const Bytes& data); // command 3 on port 1

// Closes `fd`, a file on the board's port, and waits until the board has looked whether a client
// still holds the port: it lets go of its own file on the port for that and opens it again, which
// inotify reports. False when the board has not looked within `timeout`.
bool CloseAndAwaitTheBoardsLook(int fd, const std::string& devicePath,
                                std::chrono::milliseconds timeout = 10000ms);

class BridgeClient {
public:
    explicit BridgeClient(const std::string& devicePath);
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    int Fd() const { return fd; }
    void Send(const Bytes& bytes);
    // Up to `count` bytes, whatever has come when they are all there or the time is up.
    Bytes Receive(std::size_t count, std::chrono::milliseconds timeout = 2000ms);
    // True when nothing arrives within `quiet`.
    bool Silent(std::chrono::milliseconds quiet = 100ms);
    Bytes Exchange(const Bytes& packet, std::size_t answerLength);

    // Bridge commands; each checks that its answer says success.
    void Open();
    void SetDirection(std::uint8_t pin, std::uint8_t direction);
    void SetLevel(std::uint8_t pin, std::uint8_t level);
    void WriteByte(std::uint8_t byte);
    void Write(const Bytes& data); // in pieces of 64
    Bytes Read(std::size_t count); // in pieces of 32

    // Chip select high, then low: a flash command begins. Deselect ends it.
    void Reselect();
    void Deselect();
    // A whole flash command: the bytes out, then `readCount` bytes in.
    Bytes Command(const Bytes& out, std::size_t readCount = 0);
    // Reads status (opcode 0x05 or 0xD7) until `readyWhen` says so; returns the polls made.
    int PollUntilReady(std::uint8_t statusOpcode, bool readyWhenBitSet, std::uint8_t bit);

private:
    int fd = -1;
};

} // namespace simtest
