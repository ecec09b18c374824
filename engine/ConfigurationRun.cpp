#include "ConfigurationRun.h"

#include <chrono>
#include <functional>

namespace {

constexpr std::uint8_t kBridgePort = spartanConfig::kBridgePort;

// The bus goes back to the FPGA, which restarts from what the flash holds.
void LeaveBoardAsFound(spartanConfig& engine) {
    engine.ReleaseFlashBus(kBridgePort);
    engine.RestartFpga(kBridgePort);
}

// A stopped erase or program goes on inside the chip: the board is handed back once the chip
// says it is ready (within the busy bound), so that the FPGA restarts from a flash that answers
// and the next command does not find the chip busy and mute.
void WaitForStoppedFlash(spartanConfig& engine) {
    const std::optional<FlashIdentification>& identification = engine.LastIdentification();
    if (!identification || identification->chip == nullptr) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(spartanConfig::kDefaultFlashBusyTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const FlashStatus status = engine.ReadFlashStatus(kBridgePort, *identification->chip);
        if (status.result != 0 || status.ready) {
            return;
        }
    }
}

// A run stopped on request still hands the bus back and lets the FPGA restart, so the board
// is not left held (its flash may be partly written).
void ClosePortAfterFailure(spartanConfig& engine) {
    if (engine.StopRequested()) {
        engine.ClearStopRequest();
        WaitForStoppedFlash(engine);
        LeaveBoardAsFound(engine);
    }
    engine.ClosePort();
}

RunOutcome Failed(RunStep step, std::uint32_t result) {
    RunOutcome outcome;
    outcome.failedStep = step;
    outcome.result = result;
    return outcome;
}

// Logs the step's own message (if any) and "Configuration failed...", closes the port.
RunOutcome Fail(spartanConfig& engine, RunStep step, std::uint32_t result,
                const wchar_t* stepMessage) {
    if (stepMessage) {
        engine.AddLog(stepMessage);
    }
    engine.AddLog(L"Configuration failed...");
    ClosePortAfterFailure(engine);
    return Failed(step, result);
}

// What the load step loads: a file it reads (the window), or an image in hand (the command line).
struct ImageSource {
    const std::wstring* file = nullptr;
    const RunImage* image = nullptr;
    bool refuseLargerThanChip = false; // for a file; an image says it itself
};

std::uint32_t Load(spartanConfig& engine, const ImageSource& source) {
    if (source.image) {
        return engine.LoadImage(source.image->bytes);
    }
    if (std::uint32_t rc = engine.LoadFile(source.file->c_str())) {
        return engine.NoteFailure(ResultSource::System, rc);
    }
    return 0;
}

RunOutcome RunSteps(spartanConfig& engine, const std::function<std::uint32_t()>& openPort,
                    const ImageSource& source, FlashMethod method) {
    const bool refuseLargerThanChip =
        source.image ? source.image->refuseLargerThanChip : source.refuseLargerThanChip;
    engine.AddLog(L"Configuration download started...");

    if (std::uint32_t rc = openPort(); rc != 0) {
        engine.AddLog(L"Unable to open selected port...");
        return Failed(RunStep::OpenPort, rc);
    }
    if (const RestartLineResult hold = engine.HoldFpgaInRestart(kBridgePort); hold.result) {
        return hold.directionFailed ? Fail(engine, RunStep::RestartLineDirection, hold.result,
                                           L"SPISetIODirection faild...")
                                    : Fail(engine, RunStep::RestartLineLow, hold.result,
                                           L"SPISetIOValue faild...");
    }
    if (std::uint32_t rc = engine.SPIOpen(kBridgePort)) {
        return Fail(engine, RunStep::SPIOpen, rc, L"SPIOpen faild...");
    }
    if (std::uint32_t rc = Load(engine, source)) {
        return Fail(engine, RunStep::LoadFile, rc, L"LoadFile faild...");
    }
    engine.SetBackupSink(source.image ? source.image->saveBackup : BackupSink{});
    const std::uint32_t programmed = engine.ProgramFlash(kBridgePort, method, refuseLargerThanChip);
    engine.SetBackupSink({});
    if (std::uint32_t rc = programmed) {
        if (engine.LastFailure().IsEngine(result::kImageLargerThanChip) || engine.BackupFailed()) {
            LeaveBoardAsFound(engine);
        }
        return Fail(engine, RunStep::ConfigureBoard, rc, L"ConfigureBoard faild...");
    }

    // The fast verification identifies the chip again, which clears the programming's fact.
    const bool pageSizeJustSwitched = engine.PageSizeJustSwitched();
    engine.AddLog(L"Verifying configuration...");
    if (std::uint32_t rc = engine.VerifyFlash(kBridgePort, method)) {
        engine.AddLog(L"Configuration faild...");
        ClosePortAfterFailure(engine);
        RunOutcome outcome = Failed(RunStep::VerifyConfiguration, rc);
        outcome.pageSizeJustSwitched = pageSizeJustSwitched;
        return outcome;
    }
    engine.AddLog(L"Configuration succcessful...");
    engine.AddLog(L"Rebooting FPGA...");

    if (const RestartLineResult restart = engine.RestartFpga(kBridgePort); restart.result) {
        return Fail(engine,
                    restart.directionFailed ? RunStep::RebootDirection : RunStep::RebootLevel,
                    restart.result, nullptr);
    }
    engine.AddLog(L"Done...");
    engine.ClosePort();
    return {};
}

bool ImageWasLoaded(RunStep failedStep) {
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

RunOutcome Run(spartanConfig& engine, const std::function<std::uint32_t()>& openPort,
               const ImageSource& source, FlashMethod method) {
    RunOutcome outcome = RunSteps(engine, openPort, source, method);
    if (!outcome.Succeeded()) {
        outcome.cause = engine.CauseOf(outcome.result);
    }
    if (ImageWasLoaded(outcome.failedStep)) {
        outcome.bytes = engine.ImageLength();
        outcome.identification = engine.LastIdentification();
        outcome.firstDifference = engine.FirstMismatch();
        outcome.update = engine.LastUpdate();
        outcome.pageSizeJustSwitched =
            outcome.pageSizeJustSwitched || engine.PageSizeJustSwitched();
    }
    return outcome;
}

} // namespace

RunOutcome RunConfiguration(spartanConfig& engine, std::int32_t portNumber,
                            const std::wstring& file, bool refuseLargerThanChip) {
    return Run(
        engine, [&] { return engine.OpenPort(portNumber); },
        ImageSource{&file, nullptr, refuseLargerThanChip}, FlashMethod::Standard);
}

RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const std::wstring& file, FlashMethod method,
                            bool refuseLargerThanChip) {
    return Run(
        engine, [&] { return engine.OpenPortByName(deviceName.c_str()); },
        ImageSource{&file, nullptr, refuseLargerThanChip}, method);
}

RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const RunImage& image, FlashMethod method) {
    return Run(
        engine, [&] { return engine.OpenPortByName(deviceName.c_str()); },
        ImageSource{nullptr, &image}, method);
}

const char* RunStepName(RunStep step) {
    switch (step) {
    case RunStep::None:
        return "none";
    case RunStep::OpenPort:
        return "open the port";
    case RunStep::RestartLineDirection:
        return "make the FPGA restart line an output";
    case RunStep::RestartLineLow:
        return "hold the FPGA in restart";
    case RunStep::SPIOpen:
        return "put the bridge into SPI mode";
    case RunStep::LoadFile:
        return "load the file";
    case RunStep::ConfigureBoard:
        return "program the flash";
    case RunStep::VerifyConfiguration:
        return "verify the flash";
    case RunStep::RebootDirection:
        return "make the FPGA restart line an output for the reboot";
    case RunStep::RebootLevel:
        return "restart the FPGA";
    case RunStep::IdentifyFlash:
        return "identify the flash chip";
    case RunStep::ReadStatus:
        return "read the flash status";
    case RunStep::ReadFlash:
        return "read the flash";
    case RunStep::CompareFlash:
        return "compare the flash with the file";
    case RunStep::ReleaseFlashBus:
        return "release the flash bus";
    }
    return "unknown";
}
