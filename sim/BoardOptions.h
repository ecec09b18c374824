// How a virtual board is built: its chip, its timing and what its flash holds at power-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Timing { Fast, Realistic };

// Realistic timing: the USB link and the bridge's pace, as a believable full-speed USB bridge
// has them. Every value is an assumption until a real board confirms it.
struct LinkTiming {
    // Answers leave the bridge at USB frame boundaries (several may travel in one frame).
    // 0: an answer leaves as soon as its packet is carried out.
    std::uint32_t frameUs = 1000;
    // The bridge's SPI clock: every byte shifted in or out takes 8 clocks.
    std::uint32_t spiKHz = 4000;
    // The bridge's own time to take in and carry out one packet, bus time aside.
    std::uint32_t packetUs = 10;
    // Packets the bridge's receive buffer holds (the one under way included); the host keeps
    // the rest until there is room, as USB flow control does: none is lost.
    std::uint32_t receivePackets = 16;
};

struct BoardOptions {
    std::string chip = "nor-16m"; // nor-1m, nor-16m, dataflash-2m, dataflash-16m
    Timing timing = Timing::Fast;
    int busyPolls = 1; // fast timing: status reads that show busy after program/erase
    std::optional<std::uint32_t> latencyUs{}; // added to every answer; default 0
    std::vector<std::uint8_t> image{};        // preloaded flash contents from address 0
    std::optional<bool> powerOfTwoPages{};    // DataFlash page mode at power-up (default: standard)
    std::string transcriptPath{}; // also write the transcript here as JSON lines when not empty
    bool keepTranscript = true;   // keep it in memory for Transcript()
    LinkTiming link{};            // realistic timing only

    std::uint32_t LatencyUs() const { return latencyUs.value_or(0); }
};

} // namespace sim
