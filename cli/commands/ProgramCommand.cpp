// program: exactly the configuration run the window makes, then its outcome in plain words.
#include "commands/Commands.h"
#include "ConfigurationRun.h"
#include "commands/ImageInput.h"
#include "commands/RunFailure.h"
#include "commands/OutputFile.h"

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

} // namespace

CommandOutcome RunProgram(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    ImageInput input;
    outcome.failure = ReadImageInput(context, outcome, loadStep, "written", input);
    if (!outcome.failure) {
        outcome.failure = CheckBoardPart(context, loadStep, input);
    }
    if (outcome.failure) {
        return outcome;
    }
    WarnWithoutSyncWord(context, outcome, input);
    if (input.image.format != imagefile::Format::Raw && context.Chatty()) {
        context.err << "ostrum-flash: " << ImageSummaryLine(context.file, input)
                    << std::endl;
    }
    RunImage image{input.image.bytes};
    image.refuseOtherPart = !context.run.force;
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
    outcome.bytes = run.bytes;
    NoteBoardFacts(run, outcome);
    if (run.update) {
        SayUpdate(context, outcome, *run.update, run.Succeeded());
    }
    outcome.failure = backupFailure ? backupFailure : FailureOf(run, context);
    if (outcome.failure) {
        SayWhatTheFlashHolds(*outcome.failure, engine.Stage());
    }
    return outcome;
}
