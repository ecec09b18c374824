// program: exactly the configuration run the window makes, then its outcome in plain words.
#include "Commands.h"
#include "ConfigurationRun.h"
#include "FailureText.h"
#include "FlashComparison.h"
#include "ImageFile.h"
#include "ResultCodes.h"
#include "TextConversion.h"

namespace {

constexpr std::string_view kPowerCycleLine = "Please power cycle the board and try reconfiguring";

Failure VerificationFailure(const FlashConsole& engine, const CommandContext& context,
                            CommandOutcome& outcome, std::uint32_t code) {
    const std::string step = RunStepName(RunStep::VerifyConfiguration);
    if (code != result::kFileGreater && code != result::kFileSmaller) {
        return BoardFailure(step, code);
    }
    const auto length = static_cast<std::uint32_t>(engine.fileLength);
    outcome.firstDifference = FirstDifference(engine, length);
    if (engine.Logged(kPowerCycleLine)) {
        Failure failure = BoardFailure(step, code);
        failure.reason = "the DataFlash used its standard page size and has just been switched "
                         "to power-of-two pages, so nothing was programmed; switch the board off "
                         "and on again, then run program again";
        return failure;
    }
    if (!outcome.firstDifference) {
        return BoardFailure(step, code);
    }
    const std::uint32_t at = *outcome.firstDifference;
    return DiffersFailure(step, context.options.file, at, engine.fileBuffer[at],
                          engine.readBuffer[at], code);
}

std::optional<Failure> RunFailure(const FlashConsole& engine, const CommandContext& context,
                                  CommandOutcome& outcome, const RunOutcome& run) {
    const std::string step = RunStepName(run.failedStep);
    switch (run.failedStep) {
    case RunStep::None:
        return std::nullopt;
    case RunStep::OpenPort:
        return PortFailure(step, context.portName, context.device, run.result);
    case RunStep::LoadFile:
        return FileFailure(step, context.options.file, run.result);
    case RunStep::ConfigureBoard:
        if (run.result == result::kFlashUnsupported) {
            return UnsupportedChipFailure(step, engine.flashId, run.result);
        }
        return BoardFailure(step, run.result);
    case RunStep::VerifyConfiguration:
        return VerificationFailure(engine, context, outcome, run.result);
    case RunStep::RebootDirection:
    case RunStep::RebootLevel: {
        Failure failure = BoardFailure(step, run.result);
        failure.reason = "the flash is programmed and verified, but the FPGA could not be "
                         "restarted: " +
                         failure.reason;
        return failure;
    }
    case RunStep::RestartLineDirection:
    case RunStep::RestartLineLow:
    case RunStep::SPIOpen:
        return BoardFailure(step, run.result);
    }
    return BoardFailure(step, run.result);
}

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
    outcome.failure = CheckImageFile(context, outcome, RunStepName(RunStep::LoadFile), "written");
    if (outcome.failure) {
        return outcome;
    }
    const RunOutcome run =
        RunConfiguration(engine, context.device, Utf8ToWide(context.options.file));
    engine.FinishProgress(run.Succeeded());
    if (FileWasLoaded(run.failedStep)) {
        outcome.bytes = static_cast<std::uint64_t>(engine.fileLength);
        if (run.failedStep != RunStep::ConfigureBoard || engine.flashId != 0 ||
            run.result == result::kFlashUnsupported) {
            outcome.identity = engine.flashId;
        }
    }
    outcome.failure = RunFailure(engine, context, outcome, run);
    return outcome;
}
