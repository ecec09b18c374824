// program: exactly the configuration run the window makes, then its outcome in plain words.
#include "commands/Commands.h"
#include "ConfigurationRun.h"
#include "commands/ImageInput.h"
#include "commands/RunFailure.h"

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
    const RunOutcome run = RunConfiguration(engine, context.board.device, RunImage{input.image.bytes},
                                            context.run.method);
    engine.FinishProgress(run.Succeeded());
    outcome.bytes = run.bytes;
    NoteBoardFacts(run, outcome);
    outcome.failure = FailureOf(run, context);
    return outcome;
}
