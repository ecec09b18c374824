/*
 * Works out, in plain time arithmetic, when each packet starts, how long the bridge spends on it,
 * and when its answer leaves on the USB link. Each packet starts once the one before it is done.
 * StartOf and Carry share idleAt, the time that packet finishes. Carry also keeps lastLeaves, so
 * an answer never leaves before an earlier one.
 */
#include "BridgePace.h"

#include <algorithm>

namespace sim {

BridgePace::BridgePace(const LinkTiming& link, Clock::time_point epoch)
    : link(link), epoch(epoch), idleAt(epoch), lastLeaves(epoch) {}

BridgePace::Clock::time_point BridgePace::StartOf(Clock::time_point arrival) const {
    // A packet that arrives while the bridge is still working waits until idleAt. One that arrives
    // later starts on arrival.
    return std::max(arrival, idleAt);
}

std::chrono::nanoseconds BridgePace::PacketTime(std::size_t busBytes) const {
    // 8 clocks a byte at spiKHz kilohertz: 8'000'000 / spiKHz nanoseconds.
    const std::uint64_t busNs =
        link.spiKHz == 0 ? 0 : busBytes * 8'000'000ull / static_cast<std::uint64_t>(link.spiKHz);
    return std::chrono::microseconds(link.packetUs) + std::chrono::nanoseconds(busNs);
}

BridgePace::Clock::time_point BridgePace::NextFrame(Clock::time_point when) const {
    // A frame time of zero means there are no frame boundaries. Any time before the epoch is
    // raised to the epoch itself.
    if (link.frameUs == 0 || when <= epoch) {
        return std::max(when, epoch);
    }
    const std::chrono::nanoseconds frame = std::chrono::microseconds(link.frameUs);
    const auto since = when - epoch;
    // This is ceiling division. With frameUs 1000, 1.5 ms past the epoch rounds up to 2 frames,
    // while exactly 1 ms stays at 1 frame.
    const auto frames = (since + frame - std::chrono::nanoseconds(1)) / frame;
    return epoch + frames * frame;
}

BridgePace::Clock::time_point BridgePace::Carry(Clock::time_point start, std::size_t busBytes,
                                    std::uint32_t delayUs) {
    // Setting idleAt here is what makes the next StartOf wait for this packet.
    idleAt = start + PacketTime(busBytes);
    const auto ready = idleAt + std::chrono::microseconds(delayUs);
    // The max keeps answers in order: a packet with a large delayUs holds back every later answer
    // until it has left.
    lastLeaves = std::max(lastLeaves, NextFrame(ready));
    return lastLeaves;
}

} // namespace sim
