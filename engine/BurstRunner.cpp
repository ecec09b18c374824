/*
 * Runs bursts of bridge commands over the link, pipelined first. If a pipelined burst fails for
 * any reason other than a stop request, it brings the link back in step, waits for the chip and
 * sends the same work again one exchange at a time. statusFrameOpen records a status-read frame
 * left open by RunAndWaitIn or BackInStep. Begin closes that frame at the head of each burst it
 * builds. Read splits a flash range into bursts of frames and reports progress after each burst.
 */
#include "BurstRunner.h"

#include "BridgePacket.h"
#include "FlashWait.h"

#include <algorithm>

using namespace bridge;

namespace {

LinkMode ModeOf(bool single) {
    return single ? LinkMode::Single : LinkMode::Pipelined;
}

} // namespace

std::uint32_t BurstRunner::TakeBus() {
    BridgeBurst burst(Port());
    burst.DeselectChip();
    burst.SetDirection(kChipSelectPin, kDrivenOutput);
    burst.SetDirection(0, kDrivenOutput);
    burst.SetDirection(3, kDrivenOutput);
    return link.Run(burst, LinkMode::Single);
}

BridgeBurst BurstRunner::Begin() {
    BridgeBurst burst(Port());
    CloseStatusFrame(burst);
    return burst;
}

std::uint32_t BurstRunner::Run(const BridgeBurst& burst, bool single) {
    const std::uint32_t rc = link.Run(burst, ModeOf(single));
    // A success, a failure in single mode and a stop request are returned as they are; only a
    // pipelined failure is retried.
    if (rc == 0 || single || rc == result::kStopRequested) {
        return rc;
    }
    if (std::uint32_t waited = BackInStep()) {
        return waited;
    }
    // The retry comes from Begin so that it first closes the status frame that BackInStep's wait
    // left open, then carries the same commands.
    BridgeBurst again = Begin();
    again.Append(burst);
    return link.Run(again, LinkMode::Single);
}

std::uint32_t BurstRunner::BackInStep() {
    if (link.StopRequested()) {
        return link.EngineFailure(result::kStopRequested);
    }
    link.Resynchronise();
    statusFrameOpen = true; // the failed burst may have left a frame open
    return WaitForChip(true);
}

std::uint32_t BurstRunner::RunAndWait(const Commands& flashCommands, bool single,
                                      const Commands& again) {
    if (single) {
        return RunAndWaitIn(LinkMode::Single, flashCommands);
    }
    const std::uint32_t rc = RunAndWaitIn(LinkMode::Pipelined, flashCommands);
    // kFlashStayedBusy comes from the poll after the burst itself ran, so the commands are not
    // sent again.
    if (rc == 0 || rc == result::kFlashStayedBusy || rc == result::kStopRequested) {
        return rc;
    }
    if (std::uint32_t waited = BackInStep()) {
        return waited;
    }
    // An empty `again` means the original commands are reused.
    return RunAndWaitIn(LinkMode::Single, again ? again : flashCommands);
}

// The burst's last command reads the status register and the frame stays open: the first
// sample comes with the burst, each further one is one read.
std::uint32_t BurstRunner::RunAndWaitIn(LinkMode mode, const Commands& flashCommands) {
    BridgeBurst burst = Begin();
    flashCommands(burst);
    commands.ReadStatus(burst, status);
    statusFrameOpen = true;
    std::uint8_t value = 0;
    burst.Read(&value, 1);
    if (std::uint32_t rc = link.Run(burst, mode)) {
        return rc;
    }
    // The first status byte arrives with the burst, so the first callback returns it without
    // traffic. Each later call runs the one-read poll burst, which writes into the same `value`.
    bool sampled = true;
    BridgeBurst poll(Port());
    poll.Read(&value, 1);
    const std::uint32_t rc = PollUntilReady(status, busyTimeoutMs, [&](std::uint8_t& sample) {
        const std::uint32_t read = sampled ? 0 : link.Run(poll, mode);
        sampled = false;
        sample = value;
        return read;
    });
    // Only a timeout goes through EngineFailure; link failures during the poll are returned
    // unchanged.
    return rc == result::kFlashStayedBusy ? link.EngineFailure(rc) : rc;
}

void BurstRunner::CloseStatusFrame(BridgeBurst& burst) {
    if (statusFrameOpen) {
        commands.Close(burst);
        statusFrameOpen = false;
    }
}

std::uint32_t BurstRunner::CloseStatusFrame() {
    BridgeBurst burst = Begin();
    // Begin adds the close only when a frame is open, so an empty burst means there is nothing to
    // send and gives 0.
    return burst.Empty() ? 0 : link.Run(burst, LinkMode::Single);
}

std::uint32_t BurstRunner::Read(std::uint32_t address, std::span<std::uint8_t> destination,
                                const ReadProgress& progress, bool single) {
    const auto count = static_cast<std::uint32_t>(destination.size());
    for (std::uint32_t done = 0; done < count;) {
        // For example, with count 100000 the first burst covers 0 to 65536 in 16 frames. The
        // second covers 65536 to 100000 in 9 frames, the last of which is 1696 bytes.
        const std::uint32_t end = std::min(count, done + kReadBurst);
        BridgeBurst burst = Begin();
        for (std::uint32_t at = done; at < end; at += kReadPiece) {
            commands.ReadArray(burst, address + at);
            burst.Read(destination.data() + at, std::min(kReadPiece, end - at));
            commands.Close(burst);
        }
        // A failed pipelined burst is read again whole by Run, one exchange at a time.
        if (std::uint32_t rc = Run(burst, single)) {
            return rc;
        }
        done = end;
        // progress receives the running total of bytes, only after a burst succeeded.
        if (progress) {
            progress(done);
        }
    }
    return 0;
}
