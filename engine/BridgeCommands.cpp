// The bridge commands: SPI unit, pin direction and level, SPI transfers, the chip-select framing
// of flash commands and the DataFlash buffer write.
#include "BridgePacket.h"
#include "FlashIdentity.h"
#include "FlashOpcodes.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstring>

using namespace bridge;

std::uint32_t spartanConfig::SPIOpen(std::uint8_t port) {
    (void)port; // the bridge's SPI unit is always opened on port 1, mode 2
    const Packet packet = MakePacket(kOpenSpi, 1, 2);
    return SendStatusCommand(packet.data());
}

std::uint32_t spartanConfig::SetPin(std::uint8_t command, std::uint8_t port, std::uint8_t pin,
                                    std::uint8_t value) {
    const Packet packet = MakePacket(command, port, pin, value);
    return SendStatusCommand(packet.data());
}

std::uint32_t spartanConfig::SPISetIODirection(std::uint8_t port, std::uint8_t pin,
                                               std::uint8_t direction) {
    return SetPin(kSetDirection, port, pin, direction);
}

std::uint32_t spartanConfig::SPISetIOValue(std::uint8_t port, std::uint8_t pin,
                                           std::uint8_t level) {
    return SetPin(kSetLevel, port, pin, level);
}

std::uint32_t spartanConfig::SPIWriteByte(std::uint8_t port, std::uint8_t byte) {
    const Packet packet = MakePacket(kSpiWriteByte, port, byte);
    return SendStatusCommand(packet.data());
}

std::uint32_t spartanConfig::SPIWrite(std::uint8_t port, const std::uint8_t* source,
                                      std::uint8_t count) {
    count = std::min(count, kMaxWriteCount); // all the packet can carry
    Packet packet = MakePacket(kSpiWrite, port, count);
    if (count > 0) {
        std::memcpy(packet.data() + kDataStart, source, count);
    }
    return SendStatusCommand(packet.data());
}

std::uint32_t spartanConfig::SPIRead(std::uint8_t port, std::uint8_t* destination,
                                     std::uint8_t count) {
    const Packet packet = MakePacket(kSpiRead, port, count);
    // Room for any count the packet can ask for; only the part this exchange reads is cleared.
    std::uint8_t response[kDataResponseHeader + 255];
    const std::uint8_t length = static_cast<std::uint8_t>(kDataResponseHeader + count);
    std::memset(response, 0, kDataResponseHeader + count);
    lastResult = SendCommand(packet.data(), response, length);
    if (lastResult == 0 && lastResponseLength < length) {
        // Data that never came would read as zeros, and zeros can match the file.
        return result::kBadResponse;
    }
    if (std::uint32_t rc = CheckDataResponse(lastResult, response)) {
        return rc;
    }
    if (count > 0) {
        std::memcpy(destination, response + kDataResponseHeader, count);
    }
    return 0;
}

std::uint32_t spartanConfig::FlashDeselect(std::uint8_t port) {
    if (std::uint32_t rc = SPISetIODirection(port, kChipSelectPin, kDrivenOutput)) {
        return rc;
    }
    return SPISetIOValue(port, kChipSelectPin, kHigh);
}

std::uint32_t spartanConfig::FlashReselect(std::uint8_t port) {
    // Always a fresh falling edge, even when an earlier command left chip select low.
    if (std::uint32_t rc = FlashDeselect(port)) {
        return rc;
    }
    if (std::uint32_t rc = SPISetIODirection(port, kChipSelectPin, kDrivenOutput)) {
        return rc;
    }
    return SPISetIOValue(port, kChipSelectPin, kLow);
}

std::uint32_t spartanConfig::StartFlashCommand(std::uint8_t port,
                                               std::initializer_list<std::uint8_t> bytes) {
    if (std::uint32_t rc = FlashReselect(port)) {
        return rc;
    }
    for (std::uint8_t byte : bytes) {
        if (std::uint32_t rc = SPIWriteByte(port, byte)) {
            return rc;
        }
    }
    return 0;
}

std::uint32_t spartanConfig::FlashWriteBuffer(std::uint8_t port, const std::uint8_t* data,
                                              std::int32_t count) {
    const FlashIdentity* chip = FindFlashIdentity(flashId);
    if (chip && chip->family == kDataFlashFamily && count > chip->pageSize) {
        return result::kPageOverflow;
    }
    if (std::uint32_t rc = StartFlashCommand(port, {opcode::kBufferWrite})) {
        return rc;
    }
    static constexpr std::uint8_t kBufferStart[3] = {0, 0, 0};
    if (std::uint32_t rc = SPIWrite(port, kBufferStart, sizeof kBufferStart)) {
        return rc;
    }
    for (std::int32_t offset = 0; offset < count; offset += kMaxWriteCount) {
        const auto piece =
            static_cast<std::uint8_t>(std::min<std::int32_t>(count - offset, kMaxWriteCount));
        if (std::uint32_t rc = SPIWrite(port, data + offset, piece)) {
            return rc;
        }
    }
    return FlashDeselect(port);
}
