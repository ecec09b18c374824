// The Spartan-3 on the board: when its restart line rises it configures itself from the start
// of the flash, and succeeds if a configuration sync word is there.
#pragma once

#include "FlashChip.h"

#include <cstdint>

namespace sim {

struct FpgaState {
    std::uint64_t restarts = 0; // rising edges of the restart line seen
    bool configured = false;    // outcome of the last restart (or of power-up)
};

class FpgaModel {
public:
    // Where the sync word AA 99 55 66 must begin to be found.
    static constexpr std::uint32_t SyncSearchBytes = 256;

    // Power-up: the FPGA loads itself once, without counting as a restart.
    void PowerUp(const FlashChip& flash) { state.configured = FindsSyncWord(flash); }
    // The restart line went from low to high. Returns the outcome.
    bool Restart(const FlashChip& flash);
    const FpgaState& State() const { return state; }

private:
    static bool FindsSyncWord(const FlashChip& flash);
    FpgaState state;
};

} // namespace sim
