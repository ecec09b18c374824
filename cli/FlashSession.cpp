#include "FlashSession.h"

#include "ConfigurationRun.h"
#include "FailureText.h"
#include "ResultCodes.h"

#include <array>

namespace {

constexpr std::uint8_t kBridgePort = 1;
constexpr std::uint8_t kRestartPin = 4;
constexpr std::uint8_t kDrivenOutput = 0;
constexpr std::uint8_t kReleasedInput = 1;
constexpr std::uint8_t kLow = 0;
constexpr std::uint8_t kHigh = 1;
constexpr std::uint8_t kReadIdentity = 0x9F;
constexpr std::uint8_t kDataFlashStatus = 0xD7;
// Chip select first, as the engine releases the bus after programming.
constexpr std::array<std::uint8_t, 4> kFlashBusPins{2, 0, 1, 3};

} // namespace

FlashSession::~FlashSession() {
    engine.ClosePort();
}

std::optional<Failure> FlashSession::Begin(const std::string& portName, const std::string& device) {
    if (std::uint32_t rc = engine.OpenPortByName(device.c_str())) {
        return PortFailure(RunStepName(RunStep::OpenPort), portName, device, rc);
    }
    if (std::uint32_t rc = engine.SPISetIODirection(kBridgePort, kRestartPin, kDrivenOutput)) {
        return BoardFailure(RunStepName(RunStep::RestartLineDirection), rc);
    }
    if (std::uint32_t rc = engine.SPISetIOValue(kBridgePort, kRestartPin, kLow)) {
        return BoardFailure(RunStepName(RunStep::RestartLineLow), rc);
    }
    restartHeld = true;
    if (std::uint32_t rc = engine.SPIOpen(kBridgePort)) {
        return BoardFailure(RunStepName(RunStep::SPIOpen), rc);
    }
    return Identify();
}

std::optional<Failure> FlashSession::Identify() {
    const std::string step = "identify the flash chip";
    std::array<std::uint8_t, 3> bytes{};
    if (std::uint32_t rc = engine.FlashReselect(kBridgePort)) {
        return BoardFailure(step, rc);
    }
    if (std::uint32_t rc = engine.SPIWriteByte(kBridgePort, kReadIdentity)) {
        return BoardFailure(step, rc);
    }
    if (std::uint32_t rc = engine.SPIRead(kBridgePort, bytes.data(), bytes.size())) {
        return BoardFailure(step, rc);
    }
    if (std::uint32_t rc = engine.FlashDeselect(kBridgePort)) {
        return BoardFailure(step, rc);
    }
    identity = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
    chip = FindChip(*identity);
    if (!chip) {
        return UnsupportedChipFailure(step, *identity, result::kFlashUnsupported);
    }
    return std::nullopt;
}

std::optional<Failure> FlashSession::ReadFlash(std::uint32_t length) {
    const std::uint32_t rc =
        engine.FlashRead(kBridgePort, engine.readBuffer.get(), static_cast<std::int32_t>(length));
    if (rc != 0) {
        return BoardFailure("read the flash", rc);
    }
    return std::nullopt;
}

std::optional<Failure> FlashSession::ReadDataFlashStatus(std::uint8_t& status) {
    const std::string step = "read the DataFlash status";
    if (std::uint32_t rc = engine.FlashReselect(kBridgePort)) {
        return BoardFailure(step, rc);
    }
    if (std::uint32_t rc = engine.SPIWriteByte(kBridgePort, kDataFlashStatus)) {
        return BoardFailure(step, rc);
    }
    if (std::uint32_t rc = engine.SPIRead(kBridgePort, &status, 1)) {
        return BoardFailure(step, rc);
    }
    if (std::uint32_t rc = engine.FlashDeselect(kBridgePort)) {
        return BoardFailure(step, rc);
    }
    return std::nullopt;
}

std::optional<Failure> FlashSession::End() {
    std::optional<Failure> failure;
    if (restartHeld) {
        for (std::uint8_t pin : kFlashBusPins) {
            if (std::uint32_t rc = engine.SPISetIODirection(kBridgePort, pin, kReleasedInput)) {
                failure = BoardFailure("release the flash bus", rc);
                break;
            }
        }
        if (!failure) {
            if (std::uint32_t rc =
                    engine.SPISetIODirection(kBridgePort, kRestartPin, kDrivenOutput)) {
                failure = BoardFailure(RunStepName(RunStep::RebootDirection), rc);
            } else if (std::uint32_t rc2 = engine.SPISetIOValue(kBridgePort, kRestartPin, kHigh)) {
                failure = BoardFailure(RunStepName(RunStep::RebootLevel), rc2);
            }
        }
        restartHeld = false;
    }
    engine.ClosePort();
    return failure;
}
