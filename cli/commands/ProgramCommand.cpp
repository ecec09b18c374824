// program: exactly the configuration run the window makes, then its outcome in plain words.
// Files at addresses, or several files, go through the update procedure instead, which keeps
// the flash around them.
#include "ConfigurationRun.h"
#include "commands/Commands.h"
#include "commands/ImagePlacement.h"
#include "commands/OutputFile.h"
#include "commands/RunFailure.h"
#include "output/FailureText.h"

#include <cerrno>
#include <string>

namespace {

// --fast: how many of the covered units were written ("already on the board: 0 of 13 sectors
// changed"), or, when the run did not finish, how many differed when it began.
void SayUpdate(const CommandContext& context, CommandOutcome& outcome, const FlashUpdate& update,
               bool finished) {
    std::string text = std::to_string(update.changedUnits) + " of " +
                       std::to_string(update.coveredUnits) +
                       (update.sectors ? " sectors" : " pages") +
                       (finished ? " changed" : " differed from the image when the run began");
    if (update.changedUnits == 0) {
        text = "already on the board: " + text;
    }
    if (context.Chatty()) {
        context.err << "ostrum-flash: " << text << std::endl;
    }
    outcome.notes.push_back(text);
}

// Each file checked and described before the board is touched; the sync word matters only to
// the image at address 0, where the FPGA reads it.
std::optional<Failure> CheckImages(const CommandContext& context, CommandOutcome& outcome,
                                   const std::string& step, const ImagePlacement& placement) {
    for (const PlacedImage& image : placement.images) {
        if (auto failure = CheckBoardPart(image.path, step, image.input)) {
            return failure;
        }
    }
    for (const PlacedImage& image : placement.images) {
        if (image.address == 0) {
            WarnWithoutSyncWord(context, image.path, outcome, image.input);
        }
        if (image.input.image.format != imagefile::Format::Raw && context.Chatty()) {
            context.err << "ostrum-flash: " << ImageSummaryLine(image.path, image.input)
                        << std::endl;
        }
    }
    return std::nullopt;
}

// Images at addresses: one past the chip's end named with its range, a difference with the
// file that holds its address.
std::optional<Failure> PlacedFailure(const RunOutcome& run, const CommandContext& context,
                                     const ImagePlacement& placement) {
    const std::string step = RunStepName(run.failedStep);
    if (run.cause.IsEngine(result::kImageLargerThanChip) && run.Chip()) {
        if (auto failure = PastTheChipFailure(
                step, placement, *run.Chip(),
                "; nothing was erased, and the FPGA restarted from the flash as it was")) {
            return failure;
        }
    }
    std::optional<Failure> failure = FailureOf(run, context);
    if (failure && failure->exitCode == ExitCode::FlashDiffers && run.firstDifference) {
        failure = DiffersFailure(step, placement.At(run.firstDifference->address).path,
                                 *run.firstDifference, run.result);
    }
    return failure;
}

} // namespace

CommandOutcome RunProgram(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    ImagePlacement placement;
    outcome.failure = PlaceImages(context, outcome, loadStep, "written", placement);
    if (!outcome.failure) {
        outcome.failure = CheckImages(context, outcome, loadStep, placement);
    }
    if (outcome.failure) {
        return outcome;
    }
    RunImage image{placement.images.front().bytes};
    image.refuseOtherPart = !context.run.force;
    const std::vector<FlashRegion> regions = placement.Regions();
    if (!placement.Plain()) {
        image.placed = regions;
    }
    std::optional<Failure> backupFailure;
    if (!context.run.backup.empty()) {
        // A backup that cannot be written is refused before the board is touched.
        outcome.failure = OutputFileProblem("save the backup", context.run.backup);
        if (outcome.failure) {
            return outcome;
        }
        image.saveBackup = [&](std::span<const std::uint8_t> before) -> std::uint32_t {
            backupFailure = WriteOutputFile("save the backup", context.run.backup, before.data(),
                                            before.size());
            if (!backupFailure) {
                return 0;
            }
            return backupFailure->resultCode != 0 ? backupFailure->resultCode : EIO;
        };
    }
    const RunOutcome run = RunConfiguration(engine, context.board.device, image, context.run.method);
    engine.FinishProgress(run.Succeeded());
    outcome.bytes = placement.Plain() ? run.bytes : placement.Bytes();
    NoteBoardFacts(run, outcome);
    if (run.update) {
        SayUpdate(context, outcome, *run.update, run.Succeeded());
    }
    if (backupFailure) {
        outcome.failure = backupFailure;
    } else if (placement.Plain()) {
        outcome.failure = FailureOf(run, context);
    } else {
        outcome.failure = PlacedFailure(run, context, placement);
    }
    if (outcome.failure) {
        SayWhatTheFlashHolds(*outcome.failure, engine.Stage());
    }
    return outcome;
}
