// A sequence of bridge commands built ahead of sending: pin levels and directions, single SPI
// bytes, SPI writes of up to 64 bytes and SPI reads of up to 32, in order. The flash commands
// (FlashCommands.h) are built as such sequences; the link (BridgeLink.h) carries them out, one
// exchange at a time or several packets ahead.
//
//   BridgeBurst burst(port);
//   burst.SelectChip();                          // chip select low: a flash command begins
//   burst.Write({0x02, a2, a1, a0}, page);       // opcode, address and data, packed in 64s
//   burst.DeselectChip();                        // chip select high: the command ends
#pragma once

#include "BridgePacket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

struct BridgeExchange {
    enum class Kind { SetDirection, SetLevel, WriteByte, Write, Read };
    Kind kind;
    std::uint8_t pin = 0;   // SetDirection, SetLevel
    std::uint8_t value = 0; // SetDirection, SetLevel; WriteByte: the byte
    std::uint8_t count = 0; // Write, Read: bytes
    std::uint8_t data[bridge::kMaxWriteCount] = {}; // Write
    std::uint8_t* destination = nullptr;            // Read: where the bytes go

    // The command packet that carries it.
    bridge::Packet Packet(std::uint8_t port) const;
    // The length of its answer: a status response, or a data response with the bytes read.
    std::uint8_t AnswerLength() const;
};

class BridgeBurst {
public:
    explicit BridgeBurst(std::uint8_t port) : port(port) {}

    std::uint8_t Port() const { return port; }
    std::span<const BridgeExchange> Exchanges() const { return exchanges; }
    std::size_t Size() const { return exchanges.size(); }
    bool Empty() const { return exchanges.empty(); }
    void Clear() { exchanges.clear(); }
    void Append(const BridgeBurst& more) {
        exchanges.insert(exchanges.end(), more.exchanges.begin(), more.exchanges.end());
    }

    void SetDirection(std::uint8_t pin, std::uint8_t direction);
    void SetLevel(std::uint8_t pin, std::uint8_t level);
    void SelectChip() { SetLevel(bridge::kChipSelectPin, bridge::kLow); }
    void DeselectChip() { SetLevel(bridge::kChipSelectPin, bridge::kHigh); }
    // One byte in an exchange of its own (SPIWriteByte).
    void WriteByte(std::uint8_t byte);
    // The head bytes (opcode and address) and then the data, in writes of up to 64 bytes.
    void Write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> data = {});
    void Write(std::initializer_list<std::uint8_t> head) { Write({head.begin(), head.size()}); }
    // count bytes into destination, in reads of up to 32 bytes.
    void Read(std::uint8_t* destination, std::size_t count);

private:
    std::uint8_t port;
    std::vector<BridgeExchange> exchanges;
};

// A flash command's opcode and 24-bit address, most significant byte first.
inline std::array<std::uint8_t, 4> FlashCommand(std::uint8_t opcode, std::uint32_t address) {
    return {opcode, static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

