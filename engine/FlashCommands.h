// The flash chips' commands as bridge sequences: every opcode the engine sends is written here
// and nowhere else. A command is one chip-select frame; FlashCommands appends its opening, its
// opcode, address and data to a BridgeBurst, in one of two shapes, and the caller appends the
// reads and the closing (Close) or runs the closing on its own when its answer is ignored.
//
//   Standard: the configuration run's traffic. Chip select is made an output and raised, then
//             made an output and lowered; the opcode goes in one SPIWriteByte; the address as
//             the AddressForm says; data in SPIWrites of up to 64 bytes; the closing makes chip
//             select an output and raises it.
//   Packed:   the update procedure's traffic, with the bus pins set once per run. Chip select is
//             lowered and raised with one level change each; opcode, address and data travel
//             together in writes of up to 64 bytes.
#pragma once

#include "BridgeBurst.h"
#include "FlashIdentity.h"

#include <cstdint>
#include <span>

enum class FrameShape { Standard, Packed };

// Data bytes that travel in one packet with an opcode and a 24-bit address (packed shape). A
// frame whose only write is one packet cannot be split by a packet the bridge refuses: the
// chip sees the whole command, none of it, or more bytes joined to it.
inline constexpr std::size_t kOnePacketData = bridge::kMaxWriteCount - 4;

// How the standard shape sends a 24-bit address, most significant byte first. The packed shape
// packs it with the opcode whatever the form.
enum class AddressForm {
    OneWrite,   // one SPIWrite of 3 bytes
    ByteWrites, // three SPIWrites of 1 byte
    WriteBytes, // three SPIWriteBytes
};

// A chip's status register: the command that reads it and the bit that says it is ready.
struct FlashStatusRegister {
    std::uint8_t readOpcode;
    std::uint8_t readyMask;
    std::uint8_t readyValue;
    std::uint8_t powerOfTwoPagesBit; // DataFlash page mode; 0 where the chip has one page size

    bool Ready(std::uint8_t status) const { return (status & readyMask) == readyValue; }
};

// The status register of a command set.
const FlashStatusRegister& StatusRegisterOf(CommandSet commands);
inline const FlashStatusRegister& StatusRegisterOf(const FlashIdentity& chip) {
    return StatusRegisterOf(chip.commandSet);
}

class FlashCommands {
public:
    FlashCommands(std::uint8_t port, FrameShape shape) : port(port), shape(shape) {}

    std::uint8_t Port() const { return port; }
    FrameShape Shape() const { return shape; }

    // Chip select high: the frame ends and the command takes effect.
    void Close(BridgeBurst& burst) const;

    // Both command sets.
    void ReadIdentity(BridgeBurst& burst) const;                      // then 3 bytes read
    void ReadArray(BridgeBurst& burst, std::uint32_t address) const;  // then the bytes read
    // The status register's read command; with filler, bytes the chip ignores before the read
    // (packed only: a frame that lasts about a page's program time).
    void ReadStatus(BridgeBurst& burst, const FlashStatusRegister& status,
                    std::span<const std::uint8_t> filler = {}) const;

    // Serial NOR.
    void WriteEnable(BridgeBurst& burst) const;
    void SectorErase(BridgeBurst& burst, std::uint32_t address, AddressForm form) const;
    // The whole chip, where the row says it has a bulk erase (WholeChipErase::BulkErase).
    void BulkErase(BridgeBurst& burst) const;
    void PageProgram(BridgeBurst& burst, std::uint32_t address, std::span<const std::uint8_t> data,
                     AddressForm form) const;

    // DataFlash; buffer is 1 or 2.
    void BlockErase(BridgeBurst& burst, std::uint32_t address) const;
    void BufferWrite(BridgeBurst& burst, int buffer, std::span<const std::uint8_t> data) const;
    // Data into the buffer from byte `offset` on.
    void BufferWrite(BridgeBurst& burst, int buffer, std::uint32_t offset,
                     std::span<const std::uint8_t> data) const;
    // The buffer into the page at address, erased first (built-in erase).
    void BufferToPage(BridgeBurst& burst, int buffer, std::uint32_t address) const;
    // The buffer into a page that is erased already, without the erase (a fraction of the time).
    void BufferToErasedPage(BridgeBurst& burst, int buffer, std::uint32_t address) const;
    // Power-of-two pages from the next power cycle on.
    void SwitchToPowerOfTwoPages(BridgeBurst& burst) const;

private:
    void Open(BridgeBurst& burst) const;
    // Opcode and address (in the form) and data.
    void Command(BridgeBurst& burst, std::uint8_t opcode, const std::uint32_t* address,
                 AddressForm form, std::span<const std::uint8_t> data = {}) const;

    std::uint8_t port;
    FrameShape shape;
};
