// The bridge commands: SPI unit, pin direction and level, SPI transfers and the chip-select
// framing of flash commands. Each is one exchange (SPIRead of more than 32 bytes: several) on
// the link.
#include "BridgePacket.h"
#include "FlashCommands.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstring>

using namespace bridge;

std::uint32_t spartanConfig::SPIOpen(std::uint8_t port) {
    (void)port; // the bridge's SPI unit is always opened on port 1, mode 2
    const Packet packet = MakePacket(kOpenSpi, 1, 2);
    return link.SendStatusCommand(packet.data());
}

std::uint32_t spartanConfig::SetPin(std::uint8_t command, std::uint8_t port, std::uint8_t pin,
                                    std::uint8_t value) {
    const Packet packet = MakePacket(command, port, pin, value);
    return link.SendStatusCommand(packet.data());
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
    return link.SendStatusCommand(packet.data());
}

std::uint32_t spartanConfig::SPIWrite(std::uint8_t port, const std::uint8_t* source,
                                      std::uint8_t count) {
    count = std::min(count, kMaxWriteCount); // all the packet can carry
    Packet packet = MakePacket(kSpiWrite, port, count);
    if (count > 0) {
        std::memcpy(packet.data() + kDataStart, source, count);
    }
    return link.SendStatusCommand(packet.data());
}

// The bridge answers at most 32 bytes an exchange (its answer length is one byte); a longer
// count is read in pieces of 32, which inside one chip-select frame are consecutive bytes.
std::uint32_t spartanConfig::SPIRead(std::uint8_t port, std::uint8_t* destination,
                                     std::uint8_t count) {
    std::uint8_t offset = 0;
    do {
        const std::uint8_t piece = std::min<std::uint8_t>(count - offset, kMaxReadCount);
        const Packet packet = MakePacket(kSpiRead, port, piece);
        if (std::uint32_t rc = link.SendDataCommand(packet.data(), destination + offset, piece)) {
            return rc;
        }
        offset += piece;
    } while (offset < count);
    return 0;
}

std::uint32_t spartanConfig::FlashDeselect(std::uint8_t port) {
    BridgeBurst burst(port);
    FlashCommands(port, FrameShape::Standard).Close(burst);
    return Run(burst);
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
