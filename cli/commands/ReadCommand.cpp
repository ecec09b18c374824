// read: save the flash contents from address 0 to a file, then restart the FPGA.
#include "BoardSessions.h"
#include "commands/Commands.h"
#include "commands/OutputFile.h"
#include "commands/RunFailure.h"
#include "output/FailureText.h"
#include "output/Formatting.h"

namespace {

const std::string kWriteStep = "write the file";

} // namespace

CommandOutcome RunRead(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string& path = context.file;
    outcome.failure = OutputFileProblem(kWriteStep, path);
    if (outcome.failure) {
        return outcome;
    }
    const RunOutcome run =
        ReadBoard(engine, context.board.device, context.run.length, FlashMethod::Standard);
    engine.FinishProgress(run.failedStep != RunStep::ReadFlash);
    NoteBoardFacts(run, outcome);
    outcome.failure = FailureOf(run, context);
    if (!outcome.failure) {
        outcome.failure =
            WriteOutputFile(kWriteStep, path, engine.ReadBack(run.bytes).data(), run.bytes);
    }
    if (!outcome.failure) {
        outcome.bytes = run.bytes;
        if (context.ShowResults()) {
            context.out << "Read " << FormatCount(run.bytes) << " bytes of the flash into " << path
                        << "." << std::endl;
        }
    }
    return outcome;
}
