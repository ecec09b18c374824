// The update procedure's runner: it carries a burst of flash commands pipelined and, when an
// answer fails its check, brings the link back in step, waits for the chip and carries the same
// commands out again one exchange at a time, each packet in one write. It keeps the status frame
// a burst leaves open (the chip polled inside it) and checks the stop request before it does
// anything again. Reading goes through it too: --fast's programming, its verification and its
// read share one read-back with one piece size.
#pragma once

#include "BridgeBurst.h"
#include "BridgeLink.h"
#include "FlashCommands.h"

#include <cstdint>
#include <functional>
#include <span>

class BurstRunner {
public:
    using Commands = std::function<void(BridgeBurst&)>;
    // Told the bytes done after each read burst.
    using ReadProgress = std::function<void(std::uint32_t done)>;

    // Reads go in frames of this many bytes, and bursts of several frames: the link waits for a
    // burst's last answer before the next burst begins, about a USB frame's time, so the bursts
    // are long; a failed one is read again on its own.
    static constexpr std::uint32_t kReadPiece = 4096;
    static constexpr std::uint32_t kReadBurst = 16 * kReadPiece;

    BurstRunner(BridgeLink& link, std::uint8_t port, const FlashStatusRegister& status,
                std::uint32_t busyTimeoutMs)
        : link(link), commands(port, FrameShape::Packed), status(status),
          busyTimeoutMs(busyTimeoutMs) {}

    // The chips' commands in the packed shape.
    const FlashCommands& Flash() const { return commands; }
    const FlashStatusRegister& Status() const { return status; }
    std::uint8_t Port() const { return commands.Port(); }

    // Chip select high and driven, and the SPI output lines (0, 3) driven: once per run, as the
    // packed shape's frames only raise and lower chip select.
    std::uint32_t TakeBus();

    // A new burst, which first closes the status frame the one before left open.
    BridgeBurst Begin();

    // A burst without a wait, pipelined (one exchange at a time when `single`); a failure is
    // carried out again one exchange at a time once the link is back in step and the chip ready.
    std::uint32_t Run(const BridgeBurst& burst, bool single = false);
    // A burst pipelined without the fallback: the caller decides what to do again (BackInStep
    // first).
    std::uint32_t TryPipelined(const BridgeBurst& burst) {
        return link.Run(burst, LinkMode::Pipelined);
    }
    // After a pipelined burst that failed: the stop request checked, the link in step, chip
    // select high, the chip ready.
    std::uint32_t BackInStep();

    // Flash commands that leave the chip busy, then the wait: the status frame opens in the same
    // burst and stays open, one read per further poll; the next burst closes it. Pipelined, a
    // failure anywhere ends the burst, and `again` (the same commands unless given) is carried
    // out one exchange at a time once the link is back in step and the chip ready.
    std::uint32_t RunAndWait(const Commands& flashCommands, bool single = false,
                             const Commands& again = nullptr);
    // The wait alone: the chip done with what the bursts before started.
    std::uint32_t WaitForChip(bool single = false) {
        return RunAndWait([](BridgeBurst&) {}, single);
    }

    // Closes a status frame left open.
    std::uint32_t CloseStatusFrame();

    // [address, address + destination.size()) of the flash into destination.
    std::uint32_t Read(std::uint32_t address, std::span<std::uint8_t> destination,
                       const ReadProgress& progress = {}, bool single = false);

private:
    std::uint32_t RunAndWaitIn(LinkMode mode, const Commands& flashCommands);
    void CloseStatusFrame(BridgeBurst& burst);

    BridgeLink& link;
    const FlashCommands commands;
    const FlashStatusRegister& status;
    const std::uint32_t busyTimeoutMs;
    bool statusFrameOpen = false;
};
