// Reading the flash back from address 0 and comparing it with the loaded file.
#include "BridgePacket.h"
#include "FlashIdentity.h"
#include "FlashOpcodes.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstring>

using namespace bridge;

std::uint32_t spartanConfig::FlashRead(std::uint8_t port, std::uint8_t* destination,
                                       std::int32_t length) {
    return ReadFromAddressZero(port, destination, length, true);
}

// One read-array command from address 0, read in pieces of 32 bytes inside a single chip-select
// frame so that the chip delivers consecutive bytes.
std::uint32_t spartanConfig::ReadFromAddressZero(std::uint8_t port, std::uint8_t* destination,
                                                 std::int32_t length, bool reportProgress) {
    // Hold the FPGA in restart and drive chip select and the SPI output lines.
    if (std::uint32_t rc = SPISetIODirection(kFpgaRestartPort, kFpgaRestartPin, kDrivenOutput)) {
        return rc;
    }
    if (std::uint32_t rc = SPISetIOValue(kFpgaRestartPort, kFpgaRestartPin, kLow)) {
        return rc;
    }
    for (std::uint8_t pin : {kChipSelectPin, std::uint8_t{3}, std::uint8_t{0}}) {
        if (std::uint32_t rc = SPISetIODirection(port, pin, kDrivenOutput)) {
            return rc;
        }
    }
    if (std::uint32_t rc = StartFlashCommand(port, {opcode::kReadArray})) {
        return rc;
    }
    static constexpr std::uint8_t kAddressZero[3] = {0, 0, 0};
    if (std::uint32_t rc = SPIWrite(port, kAddressZero, sizeof kAddressZero)) {
        return rc;
    }
    if (reportProgress) {
        SetProgressRange(length);
    }
    for (std::int32_t offset = 0; offset < length; offset += kMaxReadCount) {
        const auto piece =
            static_cast<std::uint8_t>(std::min<std::int32_t>(length - offset, kMaxReadCount));
        if (std::uint32_t rc = SPIRead(port, destination + offset, piece)) {
            return rc;
        }
        if (reportProgress) {
            SetProgress(offset + kMaxReadCount); // whole pieces: may pass the range by 31
            ProcessEvents();
        }
    }
    return FlashDeselect(port);
}

// 0 when the flash holds the file; 1 or 0xFFFFFFFF when the first difference has the file's
// byte greater or smaller; the read's own result when the read-back failed, since what
// readBuffer holds then proves nothing.
std::uint32_t spartanConfig::VerifyConfiguration(std::uint8_t port) {
    std::uint32_t rc = 0;
    switch (flashFamily) {
    case kNorFamily1:
        rc = ReadFromAddressZero(port, readBuffer.get(), fileLength, false);
        break;
    case kDataFlashFamily:
    case kNorFamily3:
        rc = FlashRead(port, readBuffer.get(), fileLength);
        break;
    default:
        return result::kFlashUnsupported;
    }
    if (rc != 0) {
        return rc;
    }
    const int order =
        std::memcmp(fileBuffer.get(), readBuffer.get(), static_cast<std::size_t>(fileLength));
    if (order == 0) {
        return 0;
    }
    return order > 0 ? result::kFileGreater : result::kFileSmaller;
}
