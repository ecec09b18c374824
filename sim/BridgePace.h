// The pace of the bridge and its USB link in realistic timing, as plain time arithmetic:
// packets are carried out one after another, each taking the bridge's own time plus its bytes'
// time on the SPI bus; an answer leaves at the first USB frame boundary after its packet is
// done (and after any added delay), never before an earlier answer.
//
//   BridgePace pace(options.link, Clock::now());
//   const auto start = pace.StartOf(arrival);              // wait for the bridge to be free
//   const auto leaves = pace.Carry(start, busBytes, 0);    // when its answer goes out
#pragma once

#include "BoardOptions.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

class BridgePace {
public:
    using Clock = std::chrono::steady_clock;

    // Frame boundaries fall every frame time from `epoch`.
    BridgePace(const LinkTiming& link, Clock::time_point epoch);

    // When a packet that arrived at `arrival` begins: once the packets before it are done.
    Clock::time_point StartOf(Clock::time_point arrival) const;
    // Carries out a packet begun at `start` that shifts `busBytes` on the SPI bus, answered
    // `delayUs` after it is done at the earliest (added latency, a slow-answer fault). Returns
    // when its answer leaves.
    Clock::time_point Carry(Clock::time_point start, std::size_t busBytes, std::uint32_t delayUs);
    // When the packet under way is done (the bridge is idle from then on).
    Clock::time_point IdleAt() const { return idleAt; }

    // The first frame boundary at or after `when`.
    Clock::time_point NextFrame(Clock::time_point when) const;
    std::chrono::nanoseconds PacketTime(std::size_t busBytes) const;

private:
    LinkTiming link;
    Clock::time_point epoch;
    Clock::time_point idleAt;
    Clock::time_point lastLeaves;
};

} // namespace sim
