/*
 * Erases a flash range or the whole chip inside a SessionFrame. After the port opens and the chip
 * is identified, checks on the range's end and on linear addressing refuse and hand the board back
 * before any write. A range is then written as an 0xFF image, and the whole chip by
 * EraseWholeChip. Every exit after identification goes through end, which records the bytes asked
 * for.
 */
#include "EraseSession.h"

#include "BoardSessions.h"
#include "SessionFrame.h"

#include <vector>

namespace {

const ResultCause kPastTheEnd{ResultSource::Engine, result::kImageLargerThanChip};

// The range as an image of 0xFF, programmed and compared by the update procedure.
std::uint32_t EraseRangeOf(SessionFrame& frame, const EraseRange& range) {
    // A zero-length range gives an empty image.
    const std::vector<std::uint8_t> erased(static_cast<std::size_t>(range.length), 0xFF);
    const FlashRegion region{range.address, erased};
    frame.LoadImages(std::span<const FlashRegion>(&region, 1));
    if (std::uint32_t rc = frame.Program(FlashMethod::Fast, true, {})) {
        return rc;
    }
    // Verify reads back what Program wrote, so a byte left unerased fails here rather than in
    // Program.
    return frame.Verify(FlashMethod::Fast);
}

} // namespace

RunOutcome EraseBoard(spartanConfig& engine, const std::string& deviceName,
                      std::optional<EraseRange> range) {
    SessionFrame frame(engine, SessionFrame::Policy::LeaveHeldLow);
    if (!frame.Begin([&] { return engine.OpenPortByName(deviceName.c_str()); }, false)) {
        return frame.End();
    }
    const FlashIdentity* chip = IdentifiedChip(frame);
    if (chip == nullptr) {
        frame.HandBack(); // nothing was erased
        return frame.End();
    }
    const auto end = [&] {
        frame.Outcome().bytes = range ? range->length : chip->size;
        return frame.End();
    };
    // Example: address 0x1F0000 with length 0x20000 on a 2 MiB chip ends at 0x210000, past
    // 0x200000, and is refused.
    if (range && range->address + range->length > chip->size) {
        frame.Fail(RunStep::EraseFlash, kPastTheEnd);
        frame.HandBack();
        return end();
    }
    if (!FlashAddressesLinear(frame, *chip)) {
        frame.HandBack();
        return end();
    }
    const std::uint32_t rc = range ? EraseRangeOf(frame, *range) : frame.EraseWholeChip(*chip);
    if (rc != 0) {
        frame.Fail(RunStep::EraseFlash);
        // There is no HandBack here: the flash may be partly erased, so the frame's LeaveHeldLow
        // policy keeps the FPGA in restart.
        return end();
    }
    frame.HandBack(); // the FPGA restarts from the flash as it now is
    return end();
}
