// The flash chips the engine knows, by JEDEC identity: one row per chip, holding everything
// known about it. Adding a chip is adding a row to FlashIdentity.cpp.
#pragma once

#include <cstdint>
#include <span>

inline constexpr std::int32_t kNorFamily1 = 1;       // 1-Mbit serial NOR: two sectors erased
inline constexpr std::int32_t kDataFlashFamily = 2;  // Atmel AT45DB DataFlash
inline constexpr std::int32_t kNorFamily3 = 3;       // 16-Mbit serial NOR: sectors by length

struct FlashIdentity {
    std::uint32_t identity;  // byte 0 (manufacturer) | byte 1 << 8 | byte 2 << 16
    std::int32_t family;     // kNorFamily1, kDataFlashFamily or kNorFamily3
    const char* name;        // the part as people know it, "M25P16"
    const char* chip;        // what it is, "16-Mbit serial NOR flash"
    std::uint32_t size;      // bytes (DataFlash: with power-of-two pages)
    std::int32_t pageSize;   // bytes per programmed page
    std::uint32_t sectorSize;      // serial NOR: bytes per sector erase; 0 for DataFlash
    std::int32_t eraseBlockCount;  // DataFlash: blocks erased before programming
    std::int32_t eraseBlockSize;   // DataFlash: bytes per block
    // DataFlash page modes: the chip comes with pages of standardPageSize bytes; the engine
    // programs it only in power-of-two mode (pageSize), which it switches on once and which
    // takes effect after a power cycle. 0 for a chip with one page size.
    std::uint32_t standardPageSize;

    bool IsDataFlash() const { return family == kDataFlashFamily; }
    bool HasPageModes() const { return standardPageSize != 0; }
};

// The row for an identity, or nullptr when the chip is not supported.
const FlashIdentity* FindFlashIdentity(std::uint32_t identity);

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
