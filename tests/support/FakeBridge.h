// A bridge on a pseudo-terminal whose answers the test writes: what it answers to each 70-byte
// packet, in how many pieces and after what pauses. For what the virtual board never does: odd
// answers, and flash chips the tool does not support.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Bytes sent after a pause.
struct Piece {
    int pauseMs = 0;
    Bytes bytes;
};

// An answer as it crosses the line; empty: no answer at all.
struct Delivery {
    Delivery() = default;
    Delivery(Bytes whole) { // in one piece, at once
        if (!whole.empty()) {
            pieces.push_back({0, std::move(whole)});
        }
    }
    Delivery(std::vector<Piece> pieces) : pieces(std::move(pieces)) {}
    std::vector<Piece> pieces;
};

class FakeBridge {
public:
    // packet: the 70 bytes received; index: 0 for the first packet.
    using Answer = std::function<Delivery(const Bytes& packet, std::size_t index)>;

    explicit FakeBridge(Answer answer = DefaultAnswer);
    ~FakeBridge();
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;

    const std::string& DevicePath() const { return devicePath; }
    std::vector<Bytes> Packets() const;
    // Waits until this many packets have been answered to the last piece; false when that took
    // longer than timeoutMs.
    bool WaitUntilAnswered(std::size_t count, int timeoutMs = 5000) const;

    // A bridge where every command succeeds and every SPI read gives zeros.
    static Bytes DefaultAnswer(const Bytes& packet, std::size_t index);
    // The same, with a flash that answers its identity read with these bytes.
    static Answer WithIdentity(std::array<std::uint8_t, 3> identity);

private:
    void Serve();
    void Deliver(const Delivery& delivery);

    Answer answer;
    int master = -1;
    int slave = -1; // held open, so the master never reads a hang-up between a client's opens
    std::string devicePath;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex; // guards packets and answered
    mutable std::condition_variable answeredChanged;
    std::vector<Bytes> packets;
    std::size_t answered = 0;
    std::thread thread;
};

} // namespace testsupport
