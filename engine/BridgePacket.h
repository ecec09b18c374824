// The bridge's command and response packets: layout and command codes.
#pragma once

#include <array>
#include <cstdint>

namespace bridge {

inline constexpr std::size_t kPacketSize = 70;
inline constexpr std::uint8_t kStartMarker = 0x7E;  // byte 0 of every packet, "~"

// Command codes (byte 1 of a command packet).
inline constexpr std::uint8_t kOpenSpi = 0;
inline constexpr std::uint8_t kSpiRead = 2;
inline constexpr std::uint8_t kSpiWrite = 3;
inline constexpr std::uint8_t kSpiWriteByte = 7;
inline constexpr std::uint8_t kSetDirection = 8;
inline constexpr std::uint8_t kSetLevel = 9;

// Command packet bytes.
inline constexpr std::size_t kCommandByte = 1;
inline constexpr std::size_t kPortByte = 2;
inline constexpr std::size_t kFirstParameter = 3;
inline constexpr std::size_t kSecondParameter = 4;
inline constexpr std::size_t kDataStart = 6;
inline constexpr std::uint8_t kMaxWriteCount = 64;
inline constexpr std::uint8_t kMaxReadCount = 32;

// Response packets: a 5-byte status response or a (6 + n)-byte data response.
inline constexpr std::uint8_t kStatusResponseLength = 5;
inline constexpr std::uint8_t kDataResponseHeader = 6;
inline constexpr std::size_t kResponseKindByte = 1;
inline constexpr std::size_t kStatusByte = 3;
inline constexpr std::uint8_t kStatusResponse = 0;
inline constexpr std::uint8_t kDataResponse = 1;

// The bridge port of the flash bus and the FPGA restart line, the only one the board uses.
inline constexpr std::uint8_t kBridgePort = 1;
inline constexpr std::uint8_t kFpgaRestartPort = kBridgePort;
// Pins of a bridge port.
inline constexpr std::uint8_t kFpgaRestartPin = 4;
inline constexpr std::uint8_t kChipSelectPin = 2;
inline constexpr std::uint8_t kDrivenOutput = 0;
inline constexpr std::uint8_t kReleasedInput = 1;
inline constexpr std::uint8_t kLow = 0;
inline constexpr std::uint8_t kHigh = 1;

using Packet = std::array<std::uint8_t, kPacketSize>;

// A packet of 70 zero bytes with the start marker, command, port and parameters set.
inline Packet MakePacket(std::uint8_t command, std::uint8_t port, std::uint8_t first = 0,
                         std::uint8_t second = 0) {
    Packet packet{};
    packet[0] = kStartMarker;
    packet[kCommandByte] = command;
    packet[kPortByte] = port;
    packet[kFirstParameter] = first;
    packet[kSecondParameter] = second;
    return packet;
}

// The response checks. An exchange that failed gives its own result; otherwise only the
// examined bytes decide.
inline std::uint32_t CheckStatusResponse(std::uint32_t exchangeResult,
                                         const std::uint8_t* response) {
    if (exchangeResult != 0) {
        return exchangeResult;
    }
    if (response[0] != kStartMarker || response[kResponseKindByte] != kStatusResponse ||
        response[kStatusByte] != 0) {
        return 31;
    }
    return 0;
}

inline std::uint32_t CheckDataResponse(std::uint32_t exchangeResult, const std::uint8_t* response) {
    if (exchangeResult != 0) {
        return exchangeResult;
    }
    if (response[0] != kStartMarker || response[kResponseKindByte] != kDataResponse) {
        return 31;
    }
    return 0;
}

}  // namespace bridge
