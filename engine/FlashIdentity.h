// The flash chips the engine knows, by JEDEC identity: one row per chip, holding everything
// known about it: geometry, erase units, the command set (which names the status register and
// the update procedure that drives the chip) and the Parts' procedure of its family. Adding a
// chip with a known command set is adding a row to FlashIdentity.cpp.
#pragma once

#include <cstdint>
#include <span>

// The chip's command set: the update procedure that drives it and its status register.
enum class CommandSet {
    SerialNor, // write enable, sector erase, page program; status bit 0 busy
    DataFlash, // Atmel AT45DB: two page buffers, block erase; status bit 7 ready, page modes
};

// The Parts' procedure that programs the chip in the window's traffic, by its family.
enum class StandardProcedure {
    NorWholeChip,  // family 1: every sector erased, whatever the file's length, without lines
    DataFlash,     // family 2: page-size set-up, blocks erased, pages through buffer 1
    NorByLength,   // family 3: the sectors up to the file's length, with stage lines
};

// How the whole chip is erased.
enum class WholeChipErase {
    BulkErase, // one command (serial NOR 0xC7)
    EveryUnit, // every erase unit in turn: the sectors (a chip without a bulk erase) or the
               // DataFlash blocks (0x50; the AT45DB chip-erase sequence is best avoided)
};

struct FlashIdentity {
    std::uint32_t identity;  // byte 0 (manufacturer) | byte 1 << 8 | byte 2 << 16
    std::int32_t family;     // the Parts' family number: 1, 2 or 3
    const char* name;        // the part as people know it, "M25P16"
    const char* chip;        // what it is, "16-Mbit serial NOR flash"
    std::uint32_t size;      // bytes (DataFlash: with power-of-two pages)
    std::int32_t pageSize;   // bytes per programmed page
    std::uint32_t sectorSize;      // serial NOR: bytes per sector erase; 0 for DataFlash
    std::int32_t eraseBlockCount;  // DataFlash: blocks the Parts' procedure erases
    std::int32_t eraseBlockSize;   // DataFlash: bytes per block erase
    // DataFlash page modes: the chip comes with pages of standardPageSize bytes; the engine
    // programs it only in power-of-two mode (pageSize), which it switches on once and which
    // takes effect after a power cycle. 0 for a chip with one page size.
    std::uint32_t standardPageSize;
    CommandSet commandSet;
    StandardProcedure procedure;
    // The whole-chip erase, and the datasheet's longest times: one erase unit (a serial NOR
    // sector, a DataFlash block) and the bulk erase (0 without one), in milliseconds.
    WholeChipErase wholeChipErase;
    std::uint32_t unitEraseMaxMs;
    std::uint32_t bulkEraseMaxMs;

    bool IsDataFlash() const { return commandSet == CommandSet::DataFlash; }
    bool HasPageModes() const { return standardPageSize != 0; }
    // DataFlash: pages one block erase clears.
    std::uint32_t PagesPerBlock() const {
        return static_cast<std::uint32_t>(eraseBlockSize / pageSize);
    }
    // The unit the chip is erased by: a serial NOR sector, a DataFlash block (8 pages).
    std::uint32_t EraseUnit() const {
        return IsDataFlash() ? static_cast<std::uint32_t>(eraseBlockSize) : sectorSize;
    }
    // What the update writes as one: a serial NOR sector (its erase unit), a DataFlash page
    // (programmed with or without its built-in erase).
    std::uint32_t UpdateUnit() const {
        return IsDataFlash() ? static_cast<std::uint32_t>(pageSize) : sectorSize;
    }
};

// The row for an identity, or nullptr when the chip is not supported.
const FlashIdentity* FindFlashIdentity(std::uint32_t identity);

// A row of the family (the first), or nullptr for a family outside the table.
const FlashIdentity* FindFlashFamily(std::int32_t family);

// Every supported chip, in table order.
std::span<const FlashIdentity> SupportedFlashChips();

// Packs the three identity bytes as they arrive, manufacturer code first.
constexpr std::uint32_t PackFlashIdentity(const std::uint8_t bytes[3]) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
}

// Whether an image of this many bytes fits the chip. The one check of an image against a chip:
// one larger would wrap round inside the chip and overwrite its own beginning.
constexpr bool ImageFitsChip(std::uint64_t imageBytes, const FlashIdentity& chip) {
    return imageBytes <= chip.size;
}
