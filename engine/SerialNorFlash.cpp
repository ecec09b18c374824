// The serial NOR flash procedures (families 1 and 3): write enable, 64 KiB sector erase and
// 256-byte page program, in the configuration run's traffic.
#include "BridgePacket.h"
#include "FlashCommands.h"
#include "FlashIdentity.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr std::uint32_t kSectorSize = 65536;
constexpr std::uint32_t kNorPageSize = 256;

FlashCommands Standard(std::uint8_t port) {
    return FlashCommands(port, FrameShape::Standard);
}

} // namespace

std::uint32_t spartanConfig::FlashWriteEnable(std::uint8_t port) {
    BridgeBurst burst(port);
    const FlashCommands commands = Standard(port);
    commands.WriteEnable(burst);
    commands.Close(burst);
    return Run(burst);
}

// Starts the erase; does not wait for it. Family 1's form: the address in one write.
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

// Family 1: the two sectors of the 1-Mbit chip, whatever the file's length.
std::uint32_t spartanConfig::FlashEraseTwoSectors(std::uint8_t port) {
    for (std::uint32_t address : {0u, kSectorSize}) {
        if (std::uint32_t rc = FlashEraseSector(port, address)) {
            return rc;
        }
        if (std::uint32_t rc = WaitUntilReady(port, kNorFamily1)) {
            return rc;
        }
    }
    return 0;
}

// Family 3: sectors 0 to (length >> 16), the opcode and address bytes one exchange each.
std::uint32_t spartanConfig::FlashEraseRange(std::uint8_t port, std::uint32_t length) {
    const std::uint32_t end = length | 0xFFFF;
    SetProgressRange(static_cast<std::int32_t>(end));
    const FlashCommands commands = Standard(port);
    std::uint32_t address = 0;
    do {
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        BridgeBurst burst(port);
        commands.SectorErase(burst, address, AddressForm::WriteBytes);
        commands.Close(burst);
        if (std::uint32_t rc = Run(burst)) {
            return rc;
        }
        if (std::uint32_t rc = WaitUntilReady(port, kNorFamily3)) {
            return rc;
        }
        SetProgress(static_cast<std::int32_t>(address));
        ProcessEvents();
        address += kSectorSize;
    } while (address < end);
    return 0;
}

// Whole pages always: a last partial page carries what fileBuffer holds past the data. Data
// from elsewhere is read only up to its length, and a page never past the end of fileBuffer;
// the rest of such a page is 0xFF, which programs nothing. The family-1 form sends the page
// address in one 3-byte write, the family-3 form in three.
std::uint32_t spartanConfig::ReadableBytes(const std::uint8_t* data, std::uint32_t length) const {
    const std::uint8_t* buffer = fileBuffer.get();
    const std::less_equal<const std::uint8_t*> atOrBefore;
    if (atOrBefore(buffer, data) && !atOrBefore(buffer + kBufferSize, data)) {
        return static_cast<std::uint32_t>(buffer + kBufferSize - data);
    }
    return length;
}

std::uint32_t spartanConfig::FlashProgramPages(std::uint8_t port, const std::uint8_t* data,
                                               std::uint32_t startAddress, std::uint32_t length,
                                               int family) {
    SetProgressRange(static_cast<std::int32_t>(length));
    if (length == 0) {
        return 0;
    }
    const FlashCommands commands = Standard(port);
    const AddressForm form = family == kNorFamily3 ? AddressForm::ByteWrites : AddressForm::OneWrite;
    std::uint32_t address = startAddress;
    do {
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        std::uint8_t page[kNorPageSize];
        std::fill(page, page + kNorPageSize, 0xFF);
        std::memcpy(page, data, std::min(kNorPageSize, ReadableBytes(data, length)));
        BridgeBurst burst(port);
        commands.PageProgram(burst, address, page, form);
        commands.Close(burst);
        if (std::uint32_t rc = Run(burst)) {
            return rc;
        }
        length = length <= kNorPageSize ? 0 : length - kNorPageSize;
        data += kNorPageSize;
        address += kNorPageSize;
        const auto progress = static_cast<std::int32_t>(address);
        if (std::uint32_t rc = WaitUntilReady(port, family, &progress)) {
            return rc;
        }
    } while (length > 0);
    return 0;
}
