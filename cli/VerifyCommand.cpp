// verify: read the flash back, compare it with the image, restart the FPGA.
#include "Commands.h"
#include "ConfigurationRun.h"
#include "FailureText.h"
#include "FlashSession.h"
#include "Formatting.h"
#include "ImageFile.h"
#include "TextConversion.h"

CommandOutcome RunVerify(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string& path = context.options.file;
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    outcome.failure = CheckImageFile(context, outcome, loadStep, "compared");
    if (outcome.failure) {
        return outcome;
    }
    if (std::uint32_t rc = engine.LoadFile(Utf8ToWide(path).c_str())) {
        outcome.failure = FileFailure(loadStep, path, rc);
        return outcome;
    }
    const auto length = static_cast<std::uint32_t>(engine.fileLength);
    outcome.bytes = length;

    FlashSession session(engine);
    outcome.failure = session.Begin(context.portName, context.device);
    outcome.identity = session.Identity();
    if (!outcome.failure) {
        outcome.failure = session.ReadFlash(length, context.options.method);
        engine.FinishProgress(!outcome.failure);
    }
    if (!outcome.failure) {
        if (std::uint32_t code = engine.CompareReadBack(length)) {
            const FlashMismatch& mismatch = *engine.FirstMismatch();
            outcome.firstDifference = mismatch.address;
            outcome.failure =
                DiffersFailure("compare the flash with the file", path, mismatch, code);
        }
    }
    // The flash is as it was before, so the FPGA restarts from it whatever the comparison said.
    std::optional<Failure> ending = session.End();
    if (!outcome.failure) {
        outcome.failure = ending;
    }
    if (!outcome.failure && context.ShowResults()) {
        context.out << "The flash matches " << path << ": " << FormatCount(length)
                    << " bytes from address 0." << std::endl;
    }
    return outcome;
}
