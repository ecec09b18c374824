// program: exactly the configuration run the window makes, then its outcome in plain words.
#include "Commands.h"
#include "ConfigurationRun.h"
#include "FailureText.h"
#include "ImageInput.h"
#include "ResultCodes.h"

namespace {

// With no recorded mismatch, the engine's cause is reported as is. Otherwise the mismatch address
// is stored in the outcome before either kind of failure is built. A chip whose page size was just
// switched gets its own reason in place of the engine's, since nothing was programmed.
Failure VerificationFailure(const FlashConsole& engine, const CommandContext& context,
                            CommandOutcome& outcome, std::uint32_t code) {
    const std::string step = RunStepName(RunStep::VerifyConfiguration);
    const std::optional<FlashMismatch>& mismatch = engine.FirstMismatch();
    if (!mismatch) {
        return BoardFailure(step, engine.CauseOf(code));
    }
    outcome.firstDifference = mismatch->address;
    if (engine.PageSizeJustSwitched()) {
        Failure failure = BoardFailure(step, engine.CauseOf(code));
        failure.reason = "the DataFlash used its standard page size and has just been switched "
                         "to power-of-two pages, so nothing was programmed; switch the board off "
                         "and on again, then run program again";
        return failure;
    }
    return DiffersFailure(step, context.options.file, *mismatch, code);
}

// Refines the engine's cause with the last identification. An image too large for a known chip
// names both sizes. An unsupported-flash result gives the identification's own read failure when
// the identity could not be read, and otherwise describes the unsupported chip. Every other cause
// passes through unchanged.
Failure ConfigureBoardFailure(const FlashConsole& engine, const CommandContext& context,
                              std::uint32_t code) {
    const std::string step = RunStepName(RunStep::ConfigureBoard);
    const ResultCause cause = engine.CauseOf(code);
    const std::optional<FlashIdentification>& identification = engine.LastIdentification();
    if (cause.IsEngine(result::kImageLargerThanChip) && identification && identification->chip) {
        Failure failure = ImageLargerThanChipFailure(
            step, context.options.file, static_cast<std::uint32_t>(engine.fileLength),
            *identification->chip);
        failure.reason += "; nothing was erased, and the FPGA restarted from the flash as it was";
        return failure;
    }
    if (!cause.IsEngine(result::kFlashUnsupported) || !identification) {
        return BoardFailure(step, cause);
    }
    if (!identification->Read()) {
        return BoardFailure(step, identification->readFailure); // the read's own failure
    }
    return UnsupportedChipFailure(step, *identification);
}

// Maps the step where the run stopped to a failure; None means success. The return after the
// switch covers a step value outside the listed cases.
std::optional<Failure> RunFailure(const FlashConsole& engine, const CommandContext& context,
                                  CommandOutcome& outcome, const RunOutcome& run) {
    const std::string step = RunStepName(run.failedStep);
    switch (run.failedStep) {
    case RunStep::None:
        return std::nullopt;
    case RunStep::OpenPort:
        return PortFailure(step, context.portName, context.device, engine.CauseOf(run.result));
    case RunStep::LoadFile:
        return FileFailure(step, context.options.file, run.result);
    case RunStep::ConfigureBoard:
        return ConfigureBoardFailure(engine, context, run.result);
    case RunStep::VerifyConfiguration:
        return VerificationFailure(engine, context, outcome, run.result);
    case RunStep::RebootDirection:
    case RunStep::RebootLevel: {
        Failure failure = BoardFailure(step, engine.CauseOf(run.result));
        // Prefixed so the reason says the image is already in the flash and only the restart
        // failed.
        failure.reason = "the flash is programmed and verified, but the FPGA could not be "
                         "restarted: " +
                         failure.reason;
        return failure;
    }
    case RunStep::RestartLineDirection:
    case RunStep::RestartLineLow:
    case RunStep::SPIOpen:
        return BoardFailure(step, engine.CauseOf(run.result));
    }
    return BoardFailure(step, engine.CauseOf(run.result));
}

// Only these outcomes count as the image having been loaded; for the others, neither fileLength
// nor the identity is reported.
bool FileWasLoaded(RunStep failedStep) {
    switch (failedStep) {
    case RunStep::None:
    case RunStep::ConfigureBoard:
    case RunStep::VerifyConfiguration:
    case RunStep::RebootDirection:
    case RunStep::RebootLevel:
        return true;
    default:
        return false;
    }
}

} // namespace

CommandOutcome RunProgram(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    ImageInput input;
    // The image is read and its board part checked before the engine runs; either failure returns
    // without touching the board.
    outcome.failure = ReadImageInput(context, outcome, loadStep, "written", input);
    if (!outcome.failure) {
        outcome.failure = CheckBoardPart(context, loadStep, input);
    }
    if (outcome.failure) {
        return outcome;
    }
    WarnWithoutSyncWord(context, outcome, input);
    if (input.image.format != imagefile::Format::Raw && context.Chatty()) {
        context.err << "ostrum-flash: " << ImageSummaryLine(context.options.file, input)
                    << std::endl;
    }
    const RunOutcome run = RunConfiguration(engine, context.device, RunImage{input.image.bytes},
                                            context.options.method);
    // Closes the progress line as completed only when the whole run succeeded, and as stopped
    // where it was otherwise.
    engine.FinishProgress(run.Succeeded());
    if (FileWasLoaded(run.failedStep)) {
        outcome.bytes = static_cast<std::uint64_t>(engine.fileLength);
        const std::optional<FlashIdentification>& identification = engine.LastIdentification();
        // The identity is copied only when the last identification actually read the chip.
        if (identification && identification->Read()) {
            outcome.identity = identification->identity;
        }
    }
    // Built last, since a verification failure also fills outcome.firstDifference.
    outcome.failure = RunFailure(engine, context, outcome, run);
    return outcome;
}
