/*
 * Runs the frame around the read-only flash commands on the engine. Begin opens the port, holds
 * the FPGA in restart, opens SPI on the bridge port and identifies the chip. It stops at the first
 * step that fails and turns the engine's last failure into a Failure. ReadFlash and ReadStatus
 * dereference the chip that Begin found, so they need Begin to have succeeded. End undoes the hold
 * only if Begin got as far as holding restart, then closes the port; the destructor closes the
 * port as well, for a caller that returns before End.
 */
#include "FlashSession.h"

#include "ConfigurationRun.h"
#include "FastProgramming.h"
#include "FailureText.h"

namespace {

// Every engine call in the session addresses this one bridge port.
constexpr std::uint8_t kBridgePort = spartanConfig::kBridgePort;

// Names the failed step by which part of the hold failed: setting the restart line's direction, or
// else driving it low.
RunStep HoldStep(const RestartLineResult& hold) {
    return hold.directionFailed ? RunStep::RestartLineDirection : RunStep::RestartLineLow;
}

// Same choice for the restart made by End: direction, or else the line's level.
RunStep RestartStep(const RestartLineResult& restart) {
    return restart.directionFailed ? RunStep::RebootDirection : RunStep::RebootLevel;
}

} // namespace

FlashSession::~FlashSession() {
    engine.ClosePort();
}

std::optional<Failure> FlashSession::Begin(const std::string& portName, const std::string& device) {
    if (engine.OpenPortByName(device.c_str()) != 0) {
        return PortFailure(RunStepName(RunStep::OpenPort), portName, device, engine.LastFailure());
    }
    if (const RestartLineResult hold = engine.HoldFpgaInRestart(kBridgePort); hold.result) {
        return BoardFailure(RunStepName(HoldStep(hold)), engine.LastFailure());
    }
    // Set only after the hold succeeded, so End releases and restarts only an FPGA that this
    // session held.
    restartHeld = true;
    if (engine.SPIOpen(kBridgePort) != 0) {
        return BoardFailure(RunStepName(RunStep::SPIOpen), engine.LastFailure());
    }
    return Identify();
}

std::optional<Failure> FlashSession::Identify() {
    const std::string step = "identify the flash chip";
    const FlashIdentification identification = engine.IdentifyFlash(kBridgePort);
    // A failed read carries its own failure, which is reported in place of the engine's last one.
    if (!identification.Read()) {
        return BoardFailure(step, identification.readFailure);
    }
    // The identity was read, but deselecting the chip afterwards failed.
    if (identification.deselectResult != 0) {
        return BoardFailure(step, engine.LastFailure());
    }
    // The identity is kept even when no known chip matches, so the caller can still report the
    // bytes read.
    identity = identification.identity;
    chip = identification.chip;
    if (!chip) {
        return UnsupportedChipFailure(step, identification);
    }
    return std::nullopt;
}

std::optional<Failure> FlashSession::ReadFlash(std::uint32_t length, FlashMethod method) {
    // The standard read goes through the engine's FlashRead, which takes a signed length; the
    // other methods also need the chip that Begin identified.
    const std::uint32_t rc =
        method == FlashMethod::Standard
            ? engine.FlashRead(kBridgePort, engine.readBuffer.get(),
                               static_cast<std::int32_t>(length))
            : FastReadFlash(engine, kBridgePort, method, *chip, engine.readBuffer.get(), length);
    if (rc != 0) {
        return BoardFailure("read the flash", engine.LastFailure());
    }
    return std::nullopt;
}

std::optional<Failure> FlashSession::ReadStatus(FlashStatus& status) {
    status = engine.ReadFlashStatus(kBridgePort, *chip);
    if (status.result != 0) {
        // DataFlash and other chips get differently worded steps.
        return BoardFailure(chip->IsDataFlash() ? "read the DataFlash status" : "read the flash status",
                            engine.LastFailure());
    }
    return std::nullopt;
}

std::optional<Failure> FlashSession::End() {
    std::optional<Failure> failure;
    // A failed bus release skips the restart; either way restartHeld is cleared, so a second End
    // does nothing on the board.
    if (restartHeld) {
        if (engine.ReleaseFlashBus(kBridgePort) != 0) {
            failure = BoardFailure("release the flash bus", engine.LastFailure());
        } else if (const RestartLineResult restart = engine.RestartFpga(kBridgePort);
                   restart.result) {
            failure = BoardFailure(RunStepName(RestartStep(restart)), engine.LastFailure());
        }
        restartHeld = false;
    }
    // The port is closed even after a failure, so the failure is returned only after cleanup.
    engine.ClosePort();
    return failure;
}
