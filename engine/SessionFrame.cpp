/*
 * Frames one session on the bridge around the engine: Begin opens the port, holds the FPGA in
 * restart and opens SPI, and End releases whatever is still held and closes the port. Between
 * them, wrapper methods call the engine and copy its results into outcome, which End returns. Fail
 * records only the first failing step and its cause, so a later failure, such as one during
 * hand-back, never overwrites it. held tracks whether the FPGA is still kept in restart and
 * decides whether End hands the board back.
 */
#include "SessionFrame.h"

#include "BridgePacket.h"
#include "FlashCommands.h"
#include "FlashWait.h"

namespace {

using bridge::kBridgePort;

constexpr const wchar_t* kRunFailed = L"Configuration failed...";

// A line the configuration run logs; the other sessions log none.
const wchar_t* Line(bool log, const wchar_t* text) {
    return log ? text : nullptr;
}

} // namespace

// Returns false at the first failing step; held is set only once the restart line is held, so
// after an SPIOpen failure End can still release it.
bool SessionFrame::Begin(const std::function<std::uint32_t()>& openPort, bool log) {
    if (std::uint32_t rc = openPort(); rc != 0) {
        return Fail(RunStep::OpenPort, rc, {Line(log, L"Unable to open selected port...")});
    }
    if (const RestartLineResult hold = engine.HoldFpgaInRestart(kBridgePort); hold.result) {
        // directionFailed tells which restart-line step failed, so the recorded step and the
        // logged line name it.
        return hold.directionFailed
                   ? Fail(RunStep::RestartLineDirection, hold.result,
                          {Line(log, L"SPISetIODirection faild..."), Line(log, kRunFailed)})
                   : Fail(RunStep::RestartLineLow, hold.result,
                          {Line(log, L"SPISetIOValue faild..."), Line(log, kRunFailed)});
    }
    held = true;
    if (std::uint32_t rc = engine.SPIOpen(kBridgePort)) {
        return Fail(RunStep::SPIOpen, rc, {Line(log, L"SPIOpen faild..."), Line(log, kRunFailed)});
    }
    return true;
}

// Logs every non-null line even when a failure is already recorded, but keeps the first step, code
// and cause.
bool SessionFrame::Fail(RunStep step, std::uint32_t code,
                        std::initializer_list<const wchar_t*> lines) {
    for (const wchar_t* line : lines) {
        if (line != nullptr) {
            engine.AddLog(line);
        }
    }
    if (outcome.Succeeded()) {
        outcome.failedStep = step;
        outcome.result = code;
        outcome.cause = engine.CauseOf(code);
    }
    return false;
}

// Without a given cause, the engine's last recorded failure is used, and its code becomes the
// outcome's result.
bool SessionFrame::Fail(RunStep step, std::optional<ResultCause> cause) {
    if (outcome.Succeeded()) {
        outcome.failedStep = step;
        outcome.cause = cause.value_or(engine.LastFailure());
        outcome.result = outcome.cause.code;
    }
    return false;
}

FlashIdentification SessionFrame::Identify() {
    const FlashIdentification identification = engine.IdentifyFlash(kBridgePort);
    outcome.identification = identification;
    return identification;
}

FlashStatus SessionFrame::ReadStatus(const FlashIdentity& chip) {
    const FlashStatus status = engine.ReadFlashStatus(kBridgePort, chip);
    if (status.result == 0) {
        outcome.status = status;
    }
    return status;
}

std::uint32_t SessionFrame::LoadImage(std::span<const std::uint8_t> image) {
    const std::uint32_t rc = engine.LoadImage(image);
    outcome.bytes = engine.ImageLength();
    return rc;
}

std::uint32_t SessionFrame::LoadImages(std::span<const FlashRegion> images) {
    const std::uint32_t rc = engine.LoadImages(images);
    outcome.bytes = engine.ImageLength();
    return rc;
}

// Copies the engine's record of the run into outcome whether or not it succeeded, so a refusal
// still reports identification, part change and first difference.
std::uint32_t SessionFrame::Program(FlashMethod method, bool refuseLargerThanChip,
                                    const BackupSink& backup, bool refuseOtherPart) {
    const std::uint32_t rc =
        engine.ProgramFlash(kBridgePort, method, refuseLargerThanChip, backup, refuseOtherPart);
    outcome.bytes = engine.ImageLength();
    outcome.identification = engine.lastIdentification;
    outcome.update = engine.lastUpdate;
    outcome.partChange = engine.partChange;
    outcome.firstDifference = engine.firstMismatch;
    outcome.pageSizeJustSwitched = engine.pageSizeJustSwitched;
    return rc;
}

std::uint32_t SessionFrame::Verify(FlashMethod method) {
    const std::uint32_t rc = engine.VerifyFlash(kBridgePort, method);
    outcome.firstDifference = engine.firstMismatch;
    return rc;
}

std::uint32_t SessionFrame::Read(FlashMethod method, const FlashIdentity& chip,
                                 std::uint32_t length, std::uint32_t address) {
    return engine.ReadFlash(kBridgePort, method, chip, length, address);
}

std::uint32_t SessionFrame::Compare(std::uint32_t length) {
    const std::uint32_t rc = engine.CompareReadBack(length);
    outcome.firstDifference = engine.firstMismatch;
    return rc;
}

std::uint32_t SessionFrame::ReadLoadedRanges(FlashMethod method, const FlashIdentity& chip) {
    return engine.ReadRanges(kBridgePort, method, chip, engine.LoadedRanges());
}

std::uint32_t SessionFrame::CompareLoadedRanges() {
    const std::uint32_t rc = engine.CompareLoadedRanges();
    outcome.firstDifference = engine.firstMismatch;
    return rc;
}

std::uint32_t SessionFrame::EraseWholeChip(const FlashIdentity& chip) {
    const std::uint32_t rc = engine.EraseWholeChip(kBridgePort, chip);
    outcome.firstDifference = engine.firstMismatch;
    return rc;
}

// True when the run ended on a refusal made before the flash is touched (image larger than the
// chip, other part) or when engine.backupFailed is set.
bool SessionFrame::FlashUntouched() const {
    return engine.LastFailure().IsEngine(result::kImageLargerThanChip) ||
           engine.LastFailure().IsEngine(result::kOtherPart) || engine.backupFailed;
}

void SessionFrame::HandBack() {
    // held is cleared first, so a failure here is recorded without End handing back again; the
    // restart is tried only after the bus is released.
    held = false;
    if (engine.ReleaseFlashBus(kBridgePort) != 0) {
        Fail(RunStep::ReleaseFlashBus);
    } else if (const RestartLineResult restart = engine.RestartFpga(kBridgePort); restart.result) {
        Fail(restart.directionFailed ? RunStep::RebootDirection : RunStep::RebootLevel);
    }
}

// On failure held stays set, so End can still try the hand-back.
bool SessionFrame::RestartFpga(bool log) {
    if (const RestartLineResult restart = engine.RestartFpga(kBridgePort); restart.result) {
        return Fail(restart.directionFailed ? RunStep::RebootDirection : RunStep::RebootLevel,
                    restart.result, {Line(log, kRunFailed)});
    }
    held = false;
    return true;
}

// A stopped erase or program goes on inside the chip: the board is handed back once the chip
// says it is ready (within the busy bound), so that the FPGA restarts from a flash that answers
// and the next command does not find the chip busy and mute.
void SessionFrame::WaitForStoppedFlash() {
    const std::optional<FlashIdentification>& identification = engine.lastIdentification;
    // Without an identified chip there is no status register to read, so nothing is waited for.
    if (!identification || identification->chip == nullptr) {
        return;
    }
    const FlashStatusRegister& status = StatusRegisterOf(*identification->chip);
    // The wait's result is ignored, and the hand-back follows either way.
    PollUntilReady(status, engine.flashBusyTimeoutMs, [&](std::uint8_t& value) {
        return engine.ReadStatusRegister(kBridgePort, status, value);
    });
}

RunOutcome SessionFrame::End() {
    // The stop request is cleared so the next session starts without it; a held board is handed
    // back whatever the policy, once the chip finishes.
    if (engine.StopRequested()) {
        engine.ClearStopRequest();
        if (held) {
            WaitForStoppedFlash();
            HandBack();
        }
    } else if (held && policy == Policy::HandBack) {
        HandBack();
    }
    // The port is closed in every case, after any hand-back that still needs it.
    engine.ClosePort();
    return outcome;
}
