// Asking the flash chip who it is and how it is: the JEDEC identity and the status register.
#include "FlashCommands.h"
#include "FlashIdentity.h"
#include "spartanConfig.h"

// Reselect, 0x9F, three bytes read, deselect; the deselect is made whatever the read gave.
FlashIdentification spartanConfig::IdentifyFlash(std::uint8_t port) {
    FlashIdentification identification;
    std::uint8_t bytes[3] = {};
    BridgeBurst burst(port);
    FlashCommands(port, FrameShape::Standard).ReadIdentity(burst);
    burst.Read(bytes, sizeof bytes);
    identification.readResult = Run(burst);
    if (identification.readResult != 0) {
        identification.readFailure = LastFailure();
    }
    identification.deselectResult = FlashDeselect(port);
    if (identification.Read()) {
        identification.identity = PackFlashIdentity(bytes);
        identification.chip = FindFlashIdentity(identification.identity);
    }
    lastIdentification = identification;
    return identification;
}

FlashStatus spartanConfig::ReadFlashStatus(std::uint8_t port, const FlashIdentity& chip) {
    FlashStatus status;
    const FlashStatusRegister& reg = StatusRegisterOf(chip);
    status.result = ReadStatusRegister(port, chip.family, status.value);
    status.ready = reg.Ready(status.value);
    if (chip.IsDataFlash()) {
        status.powerOfTwoPages = (status.value & reg.powerOfTwoPagesBit) != 0;
    }
    return status;
}
