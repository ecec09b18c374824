// Asking the flash chip who it is and how it is: the JEDEC identity and the status register.
#include "FlashIdentity.h"
#include "FlashOpcodes.h"
#include "spartanConfig.h"

// Reselect, 0x9F, three bytes read, deselect; the deselect is made whatever the read gave.
FlashIdentification spartanConfig::IdentifyFlash(std::uint8_t port) {
    FlashIdentification identification;
    std::uint8_t bytes[3] = {};
    identification.readResult = StartFlashCommand(port, {opcode::kReadIdentity});
    if (identification.readResult == 0) {
        identification.readResult = SPIRead(port, bytes, sizeof bytes);
    }
    if (identification.readResult != 0) {
        identification.readFailure = lastFailure;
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
    if (chip.IsDataFlash()) {
        status.result = ReadStatusRegister(port, opcode::kDataFlashReadStatus, status.value);
        status.ready = (status.value & opcode::kDataFlashReadyBit) != 0;
        status.powerOfTwoPages = (status.value & opcode::kPowerOfTwoPagesBit) != 0;
    } else {
        status.result = ReadStatusRegister(port, opcode::kNorReadStatus, status.value);
        status.ready = (status.value & opcode::kNorBusyBit) == 0;
    }
    return status;
}
