/*
 * Keeps bit flips armed by FlipBitAfterProgram until a subclass reports a programmed range, then
 * inverts each flip once and disarms it. MakeFlashChip picks DataFlash or SerialNorFlash.
 */
#include "FlashChip.h"

#include "DataFlash.h"
#include "SerialNorFlash.h"

#include <algorithm>

namespace sim {

void FlashChip::FlipBitAfterProgram(std::uint32_t address, std::uint8_t bit) {
    // The address wraps to the chip's size, and bit 3 becomes mask 0x08.
    armedFlips.push_back({address % model.size, static_cast<std::uint8_t>(1u << (bit & 7))});
}

void FlashChip::ProgrammedRange(std::uint32_t address, std::uint32_t length) {
    std::erase_if(armedFlips, [&](const Flip& flip) {
        // Subtracting avoids overflow of address + length.
        if (flip.address < address || flip.address - address >= length) {
            return false;
        }
        ByteAt(flip.address) ^= flip.mask;
        return true;
    });
}

std::unique_ptr<FlashChip> MakeFlashChip(const ChipModel& model, Timing timing, int busyPolls) {
    if (model.family == ChipFamily::DataFlash) {
        return std::make_unique<DataFlash>(model, timing, busyPolls);
    }
    return std::make_unique<SerialNorFlash>(model, timing, busyPolls);
}

} // namespace sim
