/*
 * Restart counts the edge and records whether the sync word lies near the start of the flash.
 */
#include "FpgaModel.h"

#include <algorithm>
#include <array>

namespace sim {

bool FpgaModel::Restart(const FlashChip& flash) {
    ++state.restarts;
    state.configured = FindsSyncWord(flash);
    return state.configured;
}

bool FpgaModel::FindsSyncWord(const FlashChip& flash) {
    static constexpr std::array<std::uint8_t, 4> sync{0xAA, 0x99, 0x55, 0x66};
    // SyncSearchBytes + 3 bytes are read, so a word beginning at offset 255 is still whole.
    const auto start = flash.Read(0, SyncSearchBytes + sync.size() - 1);
    return std::search(start.begin(), start.end(), sync.begin(), sync.end()) != start.end();
}

} // namespace sim
