#include "commands/RunFailure.h"

#include "output/FailureText.h"
#include "output/Formatting.h"
#include "commands/ImageInput.h"
#include "ResultCodes.h"

namespace {

Failure ProgramFailure(const RunOutcome& run, const CommandContext& context,
                       const std::string& step) {
    const FlashIdentity* chip = run.Chip();
    if (run.cause.IsEngine(result::kImageLargerThanChip) && chip) {
        Failure failure = ImageLargerThanChipFailure(step, context.file, run.bytes, *chip);
        failure.reason += "; nothing was erased, and the FPGA restarted from the flash as it was";
        return failure;
    }
    if (run.cause.IsEngine(result::kOtherPart) && run.partChange) {
        const PartChange& parts = *run.partChange;
        return Failure{ExitCode::UsageOrFile, step, result::kOtherPart,
                       "the flash holds a configuration for " + parts.flashPart + "; " +
                           context.file + " is for " + parts.imagePart + ": an " + parts.flashPart +
                           " will not configure from it; --force writes it "
                           "anyway"};
    }
    if (!run.cause.IsEngine(result::kFlashUnsupported) || !run.identification) {
        return BoardFailure(step, run.cause, context.board.name);
    }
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
        Failure failure = BoardFailure(step, run.cause, context.board.name);
        failure.reason = "the DataFlash used its standard page size and has just been switched "
                         "to power-of-two pages, so nothing was programmed; switch the board off "
                         "and on again (a virtual board: end ostrum-board-sim and start it again "
                         "with its --state FILE), then run program again";
        return failure;
    }
    if (!run.firstDifference) {
        return BoardFailure(step, run.cause, context.board.name);
    }
    return DiffersFailure(step, context.file, *run.firstDifference, run.result);
}

Failure CompareFailure(const RunOutcome& run, const CommandContext& context,
                       const std::string& step) {
    if (run.cause.IsEngine(result::kImageLargerThanChip) && run.Chip()) {
        return ImageLargerThanChipFailure(step, context.file, run.bytes, *run.Chip());
    }
    if (run.firstDifference) {
        return DiffersFailure(step, context.file, *run.firstDifference, run.result);
    }
    return BoardFailure(step, run.cause, context.board.name);
}

Failure ReadFailure(const RunOutcome& run, const CommandContext& context, const std::string& step) {
    const FlashIdentity* chip = run.Chip();
    if (run.cause.IsEngine(result::kImageLargerThanChip) && chip) {
        return UsageFailure(step, "--length " + FormatCount(run.bytes) + " is more than the " +
                                      chip->name + " holds (" + FormatCount(chip->size) +
                                      " bytes)");
    }
    return BoardFailure(step, run.cause, context.board.name);
}

Failure IdentifyFailure(const RunOutcome& run, const CommandContext& context,
                        const std::string& step) {
    if (run.identification && run.identification->Read() && !run.Chip() &&
        run.cause.IsEngine(result::kFlashUnsupported)) {
        return UnsupportedChipFailure(step, *run.identification);
    }
    return BoardFailure(step, run.cause, context.board.name);
}

} // namespace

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
    case RunStep::CompareFlash:
        return CompareFailure(run, context, step);
    case RunStep::RebootDirection:
    case RunStep::RebootLevel:
        if (context.command == Command::Program) {
            Failure failure = BoardFailure(step, run.cause, context.board.name);
            failure.reason = "the flash is programmed and verified, but the FPGA could not be "
                             "restarted: " +
                             failure.reason;
            return failure;
        }
        break;
    case RunStep::RestartLineDirection:
    case RunStep::RestartLineLow:
    case RunStep::SPIOpen:
    case RunStep::ReadStatus:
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
    outcome.identity = run.Identity();
    outcome.chip = run.Chip();
    outcome.contents = run.contents;
    if (run.firstDifference) {
        outcome.firstDifference = run.firstDifference->address;
    }
}
