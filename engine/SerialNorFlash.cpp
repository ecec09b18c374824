// The serial NOR flash procedures (families 1 and 3): write enable, 64 KiB sector erase and
// 256-byte page program.
#include "BridgePacket.h"
#include "FlashIdentity.h"
#include "FlashOpcodes.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr std::uint32_t kSectorSize = 65536;
constexpr std::uint32_t kNorPageSize = 256;

// A2 A1 A0: the byte address, most significant byte first.
struct AddressBytes {
    std::uint8_t bytes[3];
    explicit AddressBytes(std::uint32_t address)
        : bytes{static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
                static_cast<std::uint8_t>(address)} {}
};

} // namespace

std::uint32_t spartanConfig::FlashWriteEnable(std::uint8_t port) {
    if (std::uint32_t rc = StartFlashCommand(port, {opcode::kWriteEnable})) {
        return rc;
    }
    return FlashDeselect(port);
}

// Starts the erase; does not wait for it.
std::uint32_t spartanConfig::FlashEraseSector(std::uint8_t port, std::uint32_t address) {
    if (std::uint32_t rc = FlashWriteEnable(port)) {
        return rc;
    }
    if (std::uint32_t rc = StartFlashCommand(port, {opcode::kSectorErase})) {
        return rc;
    }
    const AddressBytes a(address);
    if (std::uint32_t rc = SPIWrite(port, a.bytes, sizeof a.bytes)) {
        return rc;
    }
    return FlashDeselect(port);
}

// Family 1: the two sectors of the 1-Mbit chip, whatever the file's length.
std::uint32_t spartanConfig::FlashEraseTwoSectors(std::uint8_t port) {
    for (std::uint32_t address : {0u, kSectorSize}) {
        if (std::uint32_t rc = FlashEraseSector(port, address)) {
            return rc;
        }
        if (std::uint32_t rc = WaitWhileNorBusy(port)) {
            return rc;
        }
    }
    return 0;
}

// Family 3: sectors 0 to (length >> 16), the address bytes one exchange each.
std::uint32_t spartanConfig::FlashEraseRange(std::uint8_t port, std::uint32_t length) {
    const std::uint32_t end = length | 0xFFFF;
    SetProgressRange(static_cast<std::int32_t>(end));
    std::uint32_t address = 0;
    do {
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        const AddressBytes a(address);
        if (std::uint32_t rc = StartFlashCommand(
                port, {opcode::kSectorErase, a.bytes[0], a.bytes[1], a.bytes[2]})) {
            return rc;
        }
        if (std::uint32_t rc = FlashDeselect(port)) {
            return rc;
        }
        if (std::uint32_t rc = WaitWhileNorBusy(port)) {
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
    std::uint32_t address = startAddress;
    do {
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        if (std::uint32_t rc = StartFlashCommand(port, {opcode::kPageProgram})) {
            return rc;
        }
        const AddressBytes a(address);
        if (family == kNorFamily3) {
            for (const std::uint8_t& byte : a.bytes) {
                if (std::uint32_t rc = SPIWrite(port, &byte, 1)) {
                    return rc;
                }
            }
        } else if (std::uint32_t rc = SPIWrite(port, a.bytes, sizeof a.bytes)) {
            return rc;
        }
        std::uint8_t page[kNorPageSize];
        std::fill(page, page + kNorPageSize, 0xFF);
        std::memcpy(page, data, std::min(kNorPageSize, ReadableBytes(data, length)));
        for (std::uint32_t piece = 0; piece < kNorPageSize; piece += bridge::kMaxWriteCount) {
            if (std::uint32_t rc = SPIWrite(port, page + piece, bridge::kMaxWriteCount)) {
                return rc;
            }
        }
        if (std::uint32_t rc = FlashDeselect(port)) {
            return rc;
        }
        length = length <= kNorPageSize ? 0 : length - kNorPageSize;
        data += kNorPageSize;
        address += kNorPageSize;
        const auto progress = static_cast<std::int32_t>(address);
        if (std::uint32_t rc = WaitWhileNorBusy(port, &progress)) {
            return rc;
        }
    } while (length > 0);
    return 0;
}
