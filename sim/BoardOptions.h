// How a virtual board is built: its chip, its timing and what its flash holds at power-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Timing { Fast, Realistic };

struct BoardOptions {
    std::string chip = "nor-16m"; // nor-1m, nor-16m, dataflash-2m, dataflash-16m
    Timing timing = Timing::Fast;
    int busyPolls = 1; // fast timing: status reads that show busy after program/erase
    std::optional<std::uint32_t> latencyUs{}; // added to every exchange; default 0 in fast
                                              // timing, 1000 in realistic
    std::vector<std::uint8_t> image{};        // preloaded flash contents from address 0
    std::optional<bool> powerOfTwoPages{};    // DataFlash page mode at power-up (default: standard)
    std::string transcriptPath{}; // also write the transcript here as JSON lines when not empty
    bool keepTranscript = true;   // keep it in memory for Transcript()

    std::uint32_t LatencyUs() const {
        return latencyUs.value_or(timing == Timing::Realistic ? 1000 : 0);
    }
};

} // namespace sim
