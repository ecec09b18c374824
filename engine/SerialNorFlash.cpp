// The serial NOR flash procedures (families 1 and 3): write enable, sector erase and page
// program, in the configuration run's traffic. Sector and page sizes are the chip's row's; how
// a family sends its addresses is its procedure's.
#include "BridgePacket.h"
#include "FlashCommands.h"
#include "FlashIdentity.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

FlashCommands Standard(std::uint8_t port) {
    return FlashCommands(port, FrameShape::Standard);
}

// The whole-chip procedure sends every address in one write; the by-length procedure sends an
// erase's address bytes one exchange each and a program's in three writes.
AddressForm EraseAddressForm(const FlashIdentity& chip) {
    return chip.procedure == StandardProcedure::NorByLength ? AddressForm::WriteBytes
                                                            : AddressForm::OneWrite;
}

AddressForm ProgramAddressForm(const FlashIdentity& chip) {
    return chip.procedure == StandardProcedure::NorByLength ? AddressForm::ByteWrites
                                                            : AddressForm::OneWrite;
}

} // namespace

// The chip identified last when it follows the procedure, else the table's first that does: the
// Parts' operations that name no chip still get a row's geometry.
const FlashIdentity& spartanConfig::ChipFor(StandardProcedure procedure) const {
    const FlashIdentity* identified = FindFlashIdentity(flashId);
    if (identified != nullptr && identified->procedure == procedure) {
        return *identified;
    }
    for (const FlashIdentity& chip : SupportedFlashChips()) {
        if (chip.procedure == procedure) {
            return chip;
        }
    }
    return SupportedFlashChips().front();
}

std::uint32_t spartanConfig::FlashWriteEnable(std::uint8_t port) {
    BridgeBurst burst(port);
    const FlashCommands commands = Standard(port);
    commands.WriteEnable(burst);
    commands.Close(burst);
    return Run(burst);
}

// Starts the erase; does not wait for it. The address in one write.
std::uint32_t spartanConfig::FlashEraseSector(std::uint8_t port, std::uint32_t address) {
    if (std::uint32_t rc = FlashWriteEnable(port)) {
        return rc;
    }
    BridgeBurst burst(port);
    const FlashCommands commands = Standard(port);
    commands.SectorErase(burst, address, AddressForm::OneWrite);
    commands.Close(burst);
    return Run(burst);
}

// Family 1: every sector of the chip (the 1-Mbit chip has two), whatever the file's length.
std::uint32_t spartanConfig::FlashEraseTwoSectors(std::uint8_t port) {
    const FlashIdentity& chip = ChipFor(StandardProcedure::NorWholeChip);
    for (std::uint32_t address = 0; address < chip.size; address += chip.sectorSize) {
        if (std::uint32_t rc = FlashEraseSector(port, address)) {
            return rc;
        }
        if (std::uint32_t rc = WaitUntilReady(port, StatusRegisterOf(chip))) {
            return rc;
        }
    }
    return 0;
}

// Family 3: the sectors from 0 to the one that holds byte `length`, the opcode and address
// bytes one exchange each.
std::uint32_t spartanConfig::FlashEraseRange(std::uint8_t port, std::uint32_t length) {
    const FlashIdentity& chip = ChipFor(StandardProcedure::NorByLength);
    const std::uint32_t end = length | (chip.sectorSize - 1);
    SetProgressRange(static_cast<std::int32_t>(end));
    const FlashCommands commands = Standard(port);
    std::uint32_t address = 0;
    do {
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        BridgeBurst burst(port);
        commands.SectorErase(burst, address, EraseAddressForm(chip));
        commands.Close(burst);
        if (std::uint32_t rc = Run(burst)) {
            return rc;
        }
        if (std::uint32_t rc = WaitUntilReady(port, StatusRegisterOf(chip))) {
            return rc;
        }
        SetProgress(static_cast<std::int32_t>(address));
        ProcessEvents();
        address += chip.sectorSize;
    } while (address < end);
    return 0;
}

// Whole pages always: a last partial page carries what fileBuffer holds past the data. Data
// from elsewhere is read only up to its length, and a page never past the end of fileBuffer;
// the rest of such a page is 0xFF, which programs nothing.
std::uint32_t spartanConfig::ReadableBytes(const std::uint8_t* data, std::uint32_t length) const {
    const std::uint8_t* buffer = fileBuffer.get();
    const std::less_equal<const std::uint8_t*> atOrBefore;
    if (atOrBefore(buffer, data) && !atOrBefore(buffer + kBufferSize, data)) {
        return static_cast<std::uint32_t>(buffer + kBufferSize - data);
    }
    return length;
}

// The family's procedure: the chip identified last when it is of the family, else the family's
// first row.
std::uint32_t spartanConfig::FlashProgramPages(std::uint8_t port, const std::uint8_t* data,
                                               std::uint32_t startAddress, std::uint32_t length,
                                               int family) {
    const FlashIdentity* chip = FindFlashIdentity(flashId);
    if (chip == nullptr || chip->family != family) {
        chip = FindFlashFamily(family);
    }
    if (chip == nullptr || chip->IsDataFlash()) {
        SetProgressRange(static_cast<std::int32_t>(length));
        return length == 0 ? 0 : EngineFailure(result::kFlashUnsupported);
    }
    return ProgramNorPages(port, data, startAddress, length, *chip);
}

std::uint32_t spartanConfig::ProgramNorPages(std::uint8_t port, const std::uint8_t* data,
                                             std::uint32_t startAddress, std::uint32_t length,
                                             const FlashIdentity& chip) {
    SetProgressRange(static_cast<std::int32_t>(length));
    if (length == 0) {
        return 0;
    }
    const FlashCommands commands = Standard(port);
    const auto pageSize = static_cast<std::uint32_t>(chip.pageSize);
    std::vector<std::uint8_t> page(pageSize);
    std::uint32_t address = startAddress;
    do {
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        std::fill(page.begin(), page.end(), 0xFF);
        std::memcpy(page.data(), data, std::min(pageSize, ReadableBytes(data, length)));
        BridgeBurst burst(port);
        commands.PageProgram(burst, address, page, ProgramAddressForm(chip));
        commands.Close(burst);
        if (std::uint32_t rc = Run(burst)) {
            return rc;
        }
        length = length <= pageSize ? 0 : length - pageSize;
        data += pageSize;
        address += pageSize;
        const auto progress = static_cast<std::int32_t>(address);
        if (std::uint32_t rc = WaitUntilReady(port, StatusRegisterOf(chip), &progress)) {
            return rc;
        }
    } while (length > 0);
    return 0;
}
