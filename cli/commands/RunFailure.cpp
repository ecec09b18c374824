/*
 * Maps the engine's run outcome to a command-line failure: FailureOf switches on the failed step
 * and hands it to a helper for that step, which recognises specific engine causes (an image larger
 * than the chip, a configuration for another part, an unsupported flash, a recorded difference)
 * and otherwise falls back to a generic board failure. SayWhatTheFlashHolds then adds to a program
 * failure what the flash may hold, judged by the stage the engine stopped in. NoteBoardFacts
 * copies what was learnt about the board into the outcome for the summary.
 */
#include "commands/RunFailure.h"

#include "output/FailureText.h"
#include "output/Formatting.h"
#include "commands/ImageInput.h"
#include "ResultCodes.h"

#include <cstdio>

namespace {

// Five characters hold "0x", two hex digits and the terminator; for example 255 becomes "0xFF".
std::string HexByte(std::uint8_t byte) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Checks run in order: an image larger than the chip, a configuration for another part, then an
// unsupported flash; any other cause becomes a generic board failure.
Failure ProgramFailure(const RunOutcome& run, const CommandContext& context,
                       const std::string& step) {
    const FlashIdentity* chip = run.Chip();
    if (run.cause.IsEngine(result::kImageLargerThanChip) && chip) {
        Failure failure = ImageLargerThanChipFailure(step, context.file, run.bytes, *chip);
        // This refusal comes before the erase, so the reason can add that the flash was left as it
        // was.
        failure.reason += "; nothing was erased, and the FPGA restarted from the flash as it was";
        return failure;
    }
    if (run.cause.IsEngine(result::kOtherPart) && run.partChange) {
        const PartChange& parts = *run.partChange;
        // Reported as a usage or file problem rather than a board fault, and the reason names
        // --force.
        return Failure{ExitCode::UsageOrFile, step, result::kOtherPart,
                       "the flash holds a configuration for " + parts.flashPart + "; " +
                           context.file + " is for " + parts.imagePart + ": an " + parts.flashPart +
                           " will not configure from it; --force writes it "
                           "anyway"};
    }
    // An unsupported-flash cause without an identification record gets the generic board failure
    // as well.
    if (!run.cause.IsEngine(result::kFlashUnsupported) || !run.identification) {
        return BoardFailure(step, run.cause, context.board.name);
    }
    // When identification was tried but the read itself failed, that read's failure is reported
    // instead of the unsupported code.
    if (!run.identification->Read()) {
        return BoardFailure(step, run.identification->readFailure,
                            context.board.name); // the read's own failure
    }
    return UnsupportedChipFailure(step, *run.identification);
}

Failure VerificationFailure(const RunOutcome& run, const CommandContext& context,
                            const std::string& step) {
    // The fast verification refuses a chip in standard pages before it reads: the same advice.
    if (run.pageSizeJustSwitched) {
        // The step and exit code come from the cause; only the reason text is replaced.
        Failure failure = BoardFailure(step, run.cause, context.board.name);
        failure.reason = "the DataFlash used its standard page size and has just been switched "
                         "to power-of-two pages, so nothing was programmed; switch the board off "
                         "and on again (a virtual board: end ostrum-board-sim and start it again "
                         "with its --state FILE), then run program again";
        return failure;
    }
    // Without a recorded difference, the verification failed for some other cause, such as the
    // port.
    if (!run.firstDifference) {
        return BoardFailure(step, run.cause, context.board.name);
    }
    return DiffersFailure(step, context.file, *run.firstDifference, run.result);
}

Failure CompareFailure(const RunOutcome& run, const CommandContext& context,
                       const std::string& step) {
    // A compare of an image larger than the chip names its size against the chip's; otherwise the
    // first difference is reported, or else the cause.
    if (run.cause.IsEngine(result::kImageLargerThanChip) && run.Chip()) {
        return ImageLargerThanChipFailure(step, context.file, run.bytes, *run.Chip());
    }
    if (run.firstDifference) {
        return DiffersFailure(step, context.file, *run.firstDifference, run.result);
    }
    return BoardFailure(step, run.cause, context.board.name);
}

// A range of --offset and --length past the chip's end.
Failure PastTheEndFailure(const RunOutcome& run, const CommandContext& context,
                          const std::string& step, const FlashIdentity& chip) {
    // With no --offset, or --offset 0, the first form is used and names only the length; any other
    // offset names both, e.g. "--offset X with --length N reaches past the end".
    const std::uint32_t offset = context.run.offset.value_or(0);
    const std::string range =
        context.run.offset ? "--offset " + FormatAddress(offset) + " with " : "";
    // The length is named as the flag only when --length was given; otherwise it is the byte count
    // the run came to.
    const std::string length = context.run.length ? "--length " + FormatCount(run.bytes)
                                                  : FormatCount(run.bytes) + " bytes";
    if (offset == 0) {
        return UsageFailure(step, length + " is more than the " + chip.name + " holds (" +
                                      FormatCount(chip.size) + " bytes)");
    }
    return UsageFailure(step, range + length + " reaches past the end of the " + chip.name +
                                  " (it holds " + FormatCount(chip.size) + " bytes)");
}

Failure ReadFailure(const RunOutcome& run, const CommandContext& context, const std::string& step) {
    const FlashIdentity* chip = run.Chip();
    if (run.cause.IsEngine(result::kImageLargerThanChip) && chip) {
        return PastTheEndFailure(run, context, step, *chip);
    }
    return BoardFailure(step, run.cause, context.board.name);
}

Failure EraseFailure(const RunOutcome& run, const CommandContext& context,
                     const std::string& step) {
    const FlashIdentity* chip = run.Chip();
    if (run.cause.IsEngine(result::kImageLargerThanChip) && chip) {
        // The same words as read, with the note that the refusal came before any erase.
        Failure failure = PastTheEndFailure(run, context, step, *chip);
        failure.reason += "; nothing was erased";
        return failure;
    }
    // After an erase a recorded difference is a byte the erase left in place, reported with its
    // value and address.
    if (run.firstDifference) {
        const FlashMismatch& left = *run.firstDifference;
        return {ExitCode::FlashDiffers, step, run.result,
                "the flash still holds " + HexByte(left.flashByte) + " at address " +
                    FormatAddress(left.address) + " after the erase"};
    }
    return BoardFailure(step, run.cause, context.board.name);
}

// The runner's addresses need a DataFlash in power-of-two pages.
Failure StatusFailure(const RunOutcome& run, const CommandContext& context,
                      const std::string& step) {
    // value_or(true) means an unknown page mode is not taken as standard; only a mode known to be
    // standard gets this advice.
    if (run.cause.IsEngine(result::kFlashUnsupported) && run.status &&
        !run.status->powerOfTwoPages.value_or(true)) {
        Failure failure = BoardFailure(step, run.cause);
        // Reported as a usage or file problem rather than a board fault; the reason is replaced
        // below.
        failure.exitCode = ExitCode::UsageOrFile;
        failure.reason = "the DataFlash still uses its standard page size, whose addresses are "
                         "not the flash's byte addresses, so nothing was read or written; run "
                         "program once (it switches the chip to power-of-two pages), switch the "
                         "board off and on, then run this again";
        return failure;
    }
    return BoardFailure(step, run.cause, context.board.name);
}

Failure IdentifyFailure(const RunOutcome& run, const CommandContext& context,
                        const std::string& step) {
    // All four must hold: the identity was read, no chip matched it, and the cause is unsupported
    // flash; otherwise the generic board failure applies.
    if (run.identification && run.identification->Read() && !run.Chip() &&
        run.cause.IsEngine(result::kFlashUnsupported)) {
        return UnsupportedChipFailure(step, *run.identification);
    }
    return BoardFailure(step, run.cause, context.board.name);
}

} // namespace

// RunStep::None means the run succeeded, so there is no failure; each other step gets its helper
// or the generic board failure.
std::optional<Failure> FailureOf(const RunOutcome& run, const CommandContext& context) {
    const std::string step = RunStepName(run.failedStep);
    switch (run.failedStep) {
    case RunStep::None:
        return std::nullopt;
    case RunStep::OpenPort:
        return PortFailure(step, context.board.name, context.board.device, run.cause);
    case RunStep::LoadFile:
        return FileFailure(step, context.file, run.result);
    case RunStep::ConfigureBoard:
        return ProgramFailure(run, context, step);
    case RunStep::VerifyConfiguration:
        return VerificationFailure(run, context, step);
    case RunStep::IdentifyFlash:
        return IdentifyFailure(run, context, step);
    case RunStep::ReadFlash:
        return ReadFailure(run, context, step);
    case RunStep::EraseFlash:
        return EraseFailure(run, context, step);
    case RunStep::ReadStatus:
        return StatusFailure(run, context, step);
    case RunStep::CompareFlash:
        return CompareFailure(run, context, step);
    case RunStep::RebootDirection:
    case RunStep::RebootLevel:
        // Only for program does a failed restart get its own words, since the flash was already
        // programmed and verified; other commands fall through to the generic failure.
        if (context.command == Command::Program) {
            Failure failure = BoardFailure(step, run.cause, context.board.name);
            failure.reason = "the flash is programmed and verified, but the FPGA could not be "
                             "restarted: " +
                             failure.reason;
            return failure;
        }
        break;
    // These steps have no special words and get the generic board failure.
    case RunStep::RestartLineDirection:
    case RunStep::RestartLineLow:
    case RunStep::SPIOpen:
    case RunStep::ReleaseFlashBus:
        break;
    }
    return BoardFailure(step, run.cause, context.board.name);
}

void SayWhatTheFlashHolds(Failure& failure, FlashStage stage) {
    // A stop says it in its own words; other failures have not touched the flash, or say so.
    if (failure.exitCode != ExitCode::BoardOrFlash ||
        failure.resultCode == result::kStopRequested) {
        return;
    }
    // Erasing or programming leaves the flash partly written, and verifying leaves it written but
    // unchecked; earlier stages add nothing.
    switch (stage) {
    case FlashStage::Erasing:
    case FlashStage::Programming:
        failure.reason += "; the flash is partly written, so the FPGA may not configure from it: "
                          "run program again";
        break;
    case FlashStage::Verifying:
        failure.reason += "; the flash was written but its read-back did not finish, so it may "
                          "not hold the file: run verify, or program again";
        break;
    case FlashStage::Idle:
    case FlashStage::Identifying:
    case FlashStage::Reading:
        break;
    }
}

void NoteBoardFacts(const RunOutcome& run, CommandOutcome& outcome) {
    // Identity, chip and contents are always overwritten, even with empty values; the first
    // difference is set only when the run recorded one, so an earlier value stays.
    outcome.identity = run.Identity();
    outcome.chip = run.Chip();
    outcome.contents = run.contents;
    if (run.firstDifference) {
        outcome.firstDifference = run.firstDifference->address;
    }
}
