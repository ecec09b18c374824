/*
 * Image draws each byte as 1 + (a Mersenne Twister output mod 254), which stays in 1..254. It then
 * overwrites bytes 4 to 7 with the sync word, as far as the size reaches. Pattern runs an xorshift
 * step per byte and keeps bits 7 to 14, so any value can occur.
 */
#include "Images.h"

#include <random>

namespace testsupport {

Bytes Image(std::size_t size, std::uint32_t seed) {
    Bytes image(size);
    std::mt19937 random(seed);
    for (auto& byte : image) {
        byte = static_cast<std::uint8_t>(1 + random() % 254);
    }
    const std::uint8_t syncWord[] = {0xAA, 0x99, 0x55, 0x66};
    for (std::size_t i = 0; i < sizeof syncWord && 4 + i < size; ++i) {
        image[4 + i] = syncWord[i];
    }
    return image;
}

Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x >> 7);
    }
    return bytes;
}

} // namespace testsupport
