// verify: read the flash back, compare it with the image, restart the FPGA.
#include "BoardSessions.h"
#include "commands/Commands.h"
#include "ConfigurationRun.h"
#include "output/Formatting.h"
#include "commands/ImageInput.h"
#include "commands/RunFailure.h"

CommandOutcome RunVerify(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string& path = context.file;
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    ImageInput input;
    outcome.failure = ReadImageInput(context, outcome, loadStep, "compared", input);
    if (outcome.failure) {
        return outcome;
    }
    const RunOutcome run =
        VerifyBoard(engine, context.board.device, input.image.bytes, context.run.method);
    engine.FinishProgress(run.failedStep != RunStep::ReadFlash);
    outcome.bytes = run.bytes;
    NoteBoardFacts(run, outcome);
    outcome.failure = FailureOf(run, context);
    if (!outcome.failure && context.ShowResults()) {
        context.out << "The flash matches " << path << ": " << FormatCount(run.bytes)
                    << " bytes from address 0." << std::endl;
    }
    return outcome;
}
