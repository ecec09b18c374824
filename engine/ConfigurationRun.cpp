#include "ConfigurationRun.h"

#include "FastProgramming.h"

#include <functional>

namespace {

constexpr std::uint8_t kBridgePort = spartanConfig::kBridgePort;

// Logs the step's own message (if any) and "Configuration failed...", closes the port.
RunOutcome Fail(spartanConfig& engine, RunStep step, std::uint32_t result,
                const wchar_t* stepMessage) {
    if (stepMessage) {
        engine.AddLog(stepMessage);
    }
    engine.AddLog(L"Configuration failed...");
    engine.ClosePort();
    return {step, result};
}

RunOutcome Run(spartanConfig& engine, const std::function<std::uint32_t()>& openPort,
               const std::wstring& file, FlashMethod method) {
    engine.AddLog(L"Configuration download started...");

    if (std::uint32_t rc = openPort(); rc != 0) {
        engine.AddLog(L"Unable to open selected port...");
        return {RunStep::OpenPort, rc};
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
    if (std::uint32_t rc = engine.LoadFile(file.c_str())) {
        engine.NoteFailure(ResultSource::System, rc);
        return Fail(engine, RunStep::LoadFile, rc, L"LoadFile faild...");
    }
    if (std::uint32_t rc = ProgramByMethod(engine, kBridgePort, method)) {
        return Fail(engine, RunStep::ConfigureBoard, rc, L"ConfigureBoard faild...");
    }

    engine.AddLog(L"Verifying configuration...");
    if (std::uint32_t rc = VerifyByMethod(engine, kBridgePort, method)) {
        engine.AddLog(L"Configuration faild...");
        engine.ClosePort();
        return {RunStep::VerifyConfiguration, rc};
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

} // namespace

RunOutcome RunConfiguration(spartanConfig& engine, std::int32_t portNumber,
                            const std::wstring& file) {
    return Run(
        engine, [&] { return engine.OpenPort(portNumber); }, file, FlashMethod::Standard);
}

RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const std::wstring& file, FlashMethod method) {
    return Run(
        engine, [&] { return engine.OpenPortByName(deviceName.c_str()); }, file, method);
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
    }
    return "unknown";
}
