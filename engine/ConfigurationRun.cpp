/*
 * Carries out the configuration run for a port and a file or an in-memory image. All three public
 * entry points differ only in how the port is opened and where the image comes from. Each hands a
 * lambda and an ImageSource to RunSteps. RunSteps drives a SessionFrame through Begin, the load,
 * Program, Verify and RestartFpga, and returns frame.End() on every path. RunStepName maps each
 * step to a short phrase.
 */
#include "ConfigurationRun.h"

#include "SessionFrame.h"

#include <functional>

namespace {

// What the load step loads: a file it reads (the window), or an image in hand (the command line).
struct ImageSource {
    // Load uses image when it is set; otherwise it dereferences file, so one of the two must be
    // non-null.
    const std::wstring* file = nullptr;
    const RunImage* image = nullptr;
    bool refuseLargerThanChip = false; // for a file; an image says it itself
};

std::uint32_t Load(spartanConfig& engine, SessionFrame& frame, const ImageSource& source) {
    // With no placed regions the flat bytes are loaded whole; otherwise the regions are loaded at
    // their addresses.
    if (source.image) {
        return source.image->placed.empty() ? frame.LoadImage(source.image->bytes)
                                            : frame.LoadImages(source.image->placed);
    }
    // A failed file load is recorded here with a system-sourced cause.
    const std::uint32_t rc = engine.LoadFile(source.file->c_str());
    if (rc != 0) {
        frame.Fail(RunStep::LoadFile, ResultCause{ResultSource::System, rc});
    }
    return rc;
}

// Images anywhere but alone at address 0 go through the update procedure, which keeps the
// flash around them.
FlashMethod MethodFor(const ImageSource& source, FlashMethod asked) {
    if (source.image == nullptr || source.image->placed.empty()) {
        return asked;
    }
    const std::span<const FlashRegion> placed = source.image->placed;
    // For example, one region at address 0 keeps the asked method, while one region at 0x100000,
    // or any two regions, gives Fast.
    return placed.size() == 1 && placed.front().address == 0 ? asked : FlashMethod::Fast;
}

// The Parts' run inside the session frame, with its log lines: a failing step leaves the
// restart line low, unless the flash is as it was found (an image refused, a backup that
// failed); a stop request always hands the board back.
RunOutcome RunSteps(spartanConfig& engine, const std::function<std::uint32_t()>& openPort,
                    const ImageSource& source, FlashMethod asked) {
    const FlashMethod method = MethodFor(source, asked);
    constexpr const wchar_t* kFailed = L"Configuration failed...";
    // An image carries its own flag; for a file, the flag passed to RunConfiguration is used.
    const bool refuseLargerThanChip =
        source.image ? source.image->refuseLargerThanChip : source.refuseLargerThanChip;
    engine.AddLog(L"Configuration download started...");

    SessionFrame frame(engine, SessionFrame::Policy::LeaveHeldLow);
    // When Begin fails no other step runs, and End yields the outcome.
    if (!frame.Begin(openPort, true)) {
        return frame.End();
    }
    if (std::uint32_t rc = Load(engine, frame, source)) {
        frame.Fail(RunStep::LoadFile, rc, {L"LoadFile faild...", kFailed});
        return frame.End();
    }
    // A file run gets an empty BackupSink, and the part guard applies only to images.
    const BackupSink none;
    if (std::uint32_t rc = frame.Program(method, refuseLargerThanChip,
                                         source.image ? source.image->saveBackup : none,
                                         source.image && source.image->refuseOtherPart)) {
        frame.Fail(RunStep::ConfigureBoard, rc);
        // Under the LeaveHeldLow policy the restart line stays low after a failure, unless the
        // flash was left as found.
        if (frame.FlashUntouched()) {
            frame.HandBack();
        }
        engine.AddLog(L"ConfigureBoard faild...");
        engine.AddLog(kFailed);
        return frame.End();
    }

    engine.AddLog(L"Verifying configuration...");
    if (std::uint32_t rc = frame.Verify(method)) {
        frame.Fail(RunStep::VerifyConfiguration, rc, {L"Configuration faild..."});
        return frame.End();
    }
    engine.AddLog(L"Configuration succcessful...");
    engine.AddLog(L"Rebooting FPGA...");
    // "Done..." is logged only when RestartFpga reports success; the outcome comes from End either
    // way.
    if (frame.RestartFpga(true)) {
        engine.AddLog(L"Done...");
    }
    return frame.End();
}

} // namespace

RunOutcome RunConfiguration(spartanConfig& engine, std::int32_t portNumber,
                            const std::wstring& file, bool refuseLargerThanChip) {
    // The lambda is called only inside RunSteps, while the captured engine and port number are
    // still in scope.
    return RunSteps(
        engine, [&] { return engine.OpenPort(portNumber); },
        ImageSource{&file, nullptr, refuseLargerThanChip}, FlashMethod::Standard);
}

RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const std::wstring& file, FlashMethod method,
                            bool refuseLargerThanChip) {
    return RunSteps(
        engine, [&] { return engine.OpenPortByName(deviceName.c_str()); },
        ImageSource{&file, nullptr, refuseLargerThanChip}, method);
}

RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const RunImage& image, FlashMethod method) {
    // The ImageSource's own refuseLargerThanChip stays false here, because RunSteps reads the
    // image's flag instead.
    return RunSteps(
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
    case RunStep::EraseFlash:
        return "erase the flash";
    }
    // Values outside the listed enumerators fall through the switch to here.
    return "unknown";
}
