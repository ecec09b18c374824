// read: save the flash contents, the whole chip or a range of it, to a file, then restart the
// FPGA.
#include "BoardSessions.h"
#include "commands/Commands.h"
#include "commands/OutputFile.h"
#include "commands/RunFailure.h"
#include "output/FailureText.h"
#include "output/Formatting.h"

namespace {

// One step name serves the check before the read and the write after it, so both failures name the
// same step.
const std::string kWriteStep = "write the file";

} // namespace

CommandOutcome RunRead(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string& path = context.file;
    // Checked before the board is read, so an unwritable path fails without a long read.
    outcome.failure = OutputFileProblem(kWriteStep, path);
    if (outcome.failure) {
        return outcome;
    }
    // Without --offset the read starts at address 0.
    const std::uint32_t offset = context.run.offset.value_or(0);
    const RunOutcome run =
        ReadBoard(engine, context.board.device, context.run.length, FlashMethod::Standard, offset);
    // Progress ends as a success unless the flash read itself failed, even if a later step such as
    // the restart failed.
    engine.FinishProgress(run.failedStep != RunStep::ReadFlash);
    NoteBoardFacts(run, outcome);
    outcome.failure = FailureOf(run, context);
    if (!outcome.failure) {
        outcome.failure =
            WriteOutputFile(kWriteStep, path, engine.ReadBack(offset, run.bytes).data(), run.bytes);
    }
    if (!outcome.failure) {
        // The byte count is reported only once the file has been written.
        outcome.bytes = run.bytes;
        if (context.ShowResults()) {
            context.out << "Read " << FormatCount(run.bytes) << " bytes of the flash"
                        << (offset == 0 ? "" : " from address " + FormatAddress(offset)) << " into "
                        << path << "." << std::endl;
        }
    }
    return outcome;
}
