// The flash chips the engine knows, by JEDEC identity: one row per chip.
#pragma once

#include <cstdint>

struct FlashIdentity {
    std::uint32_t identity;  // byte 0 (manufacturer) | byte 1 << 8 | byte 2 << 16
    std::int32_t family;     // 1: 1-Mbit NOR, 2: DataFlash, 3: 16-Mbit NOR
    std::int32_t pageSize;
    std::int32_t eraseBlockCount;  // DataFlash: blocks erased before programming
    std::int32_t eraseBlockSize;   // DataFlash: bytes per block
    const char* chip;
};

// The row for an identity, or nullptr when the chip is not supported.
const FlashIdentity* FindFlashIdentity(std::uint32_t identity);

// Packs the three identity bytes as they arrive, manufacturer code first.
constexpr std::uint32_t PackFlashIdentity(const std::uint8_t bytes[3]) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
}

inline constexpr std::int32_t kNorFamily1 = 1;
inline constexpr std::int32_t kDataFlashFamily = 2;
inline constexpr std::int32_t kNorFamily3 = 3;
