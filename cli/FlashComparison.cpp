/*
 * Returns the offset of the first byte where the engine's file buffer and read-back buffer differ,
 * comparing length bytes of each, or nothing when all match.
 */
#include "FlashComparison.h"

#include <algorithm>

std::optional<std::uint32_t> FirstDifference(const spartanConfig& engine, std::uint32_t length) {
    const std::uint8_t* file = engine.fileBuffer.get();
    const std::uint8_t* flash = engine.readBuffer.get();
    const auto [fileAt, flashAt] = std::mismatch(file, file + length, flash);
    if (fileAt == file + length) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(fileAt - file);
}
