// A bridge on a raw pseudo-terminal whose answers a test writes: how many bytes, in how many
// pieces, after what pauses. The content can come from the virtual board's own model, so a whole
// configuration run can cross a bridge that delivers its answers oddly.
#pragma once

#include "sim/BoardModel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faults {

// Bytes sent to the client after a pause.
struct Piece {
    int pauseMs = 0;
    std::vector<std::uint8_t> bytes;
};
using Delivery = std::vector<Piece>;

class RawBridge {
public:
    // packet: the 70 bytes received; index: 0 for the first packet. proper: what the board
    // model answers (empty when it would not answer).
    using Answer =
        std::function<Delivery(const std::vector<std::uint8_t>& packet, std::size_t index,
                               const std::vector<std::uint8_t>& proper)>;

    RawBridge(const std::string& chip, Answer answer);
    ~RawBridge();
    RawBridge(const RawBridge&) = delete;
    RawBridge& operator=(const RawBridge&) = delete;

    const std::string& DevicePath() const { return devicePath; }
    std::vector<std::uint8_t> Flash() const;
    void AddFault(const sim::Fault& fault);

    // Answers as the board model does, in one piece.
    static Delivery Proper(const std::vector<std::uint8_t>&, std::size_t,
                           const std::vector<std::uint8_t>& proper) {
        return {{0, proper}};
    }

private:
    void Serve();
    void Deliver(const Delivery& delivery);

    Answer answer;
    mutable std::mutex mutex; // guards board
    std::unique_ptr<sim::BoardModel> board;
    int master = -1;
    std::string devicePath;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace faults
