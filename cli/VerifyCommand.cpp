// verify: read the flash back, compare it with the image, restart the FPGA.
#include "Commands.h"
#include "ConfigurationRun.h"
#include "FailureText.h"
#include "FlashSession.h"
#include "Formatting.h"
#include "ImageInput.h"

CommandOutcome RunVerify(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string& path = context.options.file;
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    ImageInput input;
    outcome.failure = ReadImageInput(context, outcome, loadStep, "compared", input);
    if (outcome.failure) {
        return outcome;
    }
    engine.LoadImage(input.image.bytes);
    const auto length = static_cast<std::uint32_t>(engine.fileLength);
    outcome.bytes = length;

    FlashSession session(engine);
    outcome.failure = session.Begin(context.portName, context.device);
    outcome.identity = session.Identity();
    if (!outcome.failure && length > session.Chip().size) {
        // Read past its end, the chip would only wrap around to its start.
        outcome.failure = ImageLargerThanChipFailure("compare the flash with the file", path,
                                                     length, session.Chip());
    }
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
