// The whole board without its wire: bridge, flash chip, FPGA, faults and transcript. It takes
// packets and gives back what to answer; the pseudo-terminal server moves the bytes. Not
// thread-safe: VirtualBoard guards it.
#pragma once

#include "BoardOptions.h"
#include "BridgeModel.h"
#include "Faults.h"
#include "FlashChip.h"
#include "FpgaModel.h"
#include "Transcript.h"

#include <chrono>
#include <memory>
#include <optional>

namespace sim {

struct Reply {
    BridgeModel::Answer bytes{};
    std::size_t length = 0;
    bool send = true;          // false: the answer is dropped (or there is none)
    std::uint32_t delayUs = 0; // wait this long before sending
    bool hangUp = false;       // close the pseudo-terminal instead of answering
};

class BoardModel : private BridgeObserver {
public:
    // The start byte of a garbled answer.
    static constexpr std::uint8_t GarbageStartByte = 0x81;

    // Throws std::invalid_argument for an unknown chip or an image larger than the chip.
    explicit BoardModel(const BoardOptions& options);
    BoardModel(const BoardModel&) = delete;
    BoardModel& operator=(const BoardModel&) = delete;

    // One whole packet (BridgeModel::PacketSize bytes), carried out at `at` when given (the
    // flash's busy times then run from there), else now.
    Reply Packet(const std::uint8_t* packet,
                 std::optional<std::chrono::steady_clock::time_point> at = std::nullopt);
    // Bytes that do not begin a packet. `answer`: they start a new run of bad bytes, answered
    // with one failure status; otherwise they are dropped silently.
    Reply BadBytes(const std::uint8_t* bytes, std::size_t length, bool answer);
    // Part of a packet that will never be completed (the client left or went quiet).
    void DropPartial(const std::uint8_t* bytes, std::size_t length);

    void AddFault(const Fault& fault) { faults.Add(fault); }
    // Forgets faults still waiting and ends a stay-busy fault already struck.
    void ClearFaults();

    const FlashChip& Flash() const { return *flash; }
    void SetFlash(const std::vector<std::uint8_t>& contents, std::uint32_t address);
    void PowerCycle();

    const FpgaState& Fpga() const { return fpga.State(); }
    std::uint64_t PacketsServed() const { return sequence; }
    Transcript& Log() { return transcript; }
    const Transcript& Log() const { return transcript; }

private:
    void FlashCommand(std::uint8_t opcode, std::uint32_t address, std::uint32_t length) override;
    void FpgaRestarted(bool configured) override;

    std::uint32_t latencyUs;
    std::unique_ptr<FlashChip> flash;
    FpgaModel fpga;
    BridgeModel bridge;
    FaultPlan faults;
    Transcript transcript;
    std::uint64_t sequence = 0;
};

} // namespace sim
