/*
 * Tells whether a flash chip is still busy. In fast timing Start arms a count of status reads, and
 * ReadStatus spends one per read. In realistic timing, and after StartUnpolled in either timing,
 * the chip is busy until readyAt, measured against the SetTime time or, when none is set, the
 * steady clock.
 */
#include "BusyTimer.h"

namespace sim {

void BusyTimer::Start(std::uint32_t typicalUs) {
    if (timing == Timing::Fast) {
        pollsLeft = busyPolls;
    } else {
        readyAt = Now() + std::chrono::microseconds(typicalUs);
        // Only Start in realistic timing adds to the total. Reset leaves it as it is.
        totalBusyUs += typicalUs;
    }
}

void BusyTimer::StartUnpolled(std::uint32_t typicalUs) {
    // Clearing pollsLeft leaves the clock as the only thing that decides, even in fast timing.
    pollsLeft = 0;
    readyAt = Now() + std::chrono::microseconds(typicalUs);
    if (timing == Timing::Realistic) {
        totalBusyUs += typicalUs;
    }
}

bool BusyTimer::Busy() const {
    if (stuck) {
        return true;
    }
    if (timing == Timing::Fast && pollsLeft > 0) {
        return true;
    }
    return Now() < readyAt;
}

bool BusyTimer::BusyNow() const {
    if (stuck || (timing == Timing::Fast && pollsLeft > 0)) {
        return true;
    }
    // This reads the real clock and ignores any time set by SetTime.
    return Clock::now() < readyAt;
}

bool BusyTimer::ReadStatus() {
    const bool busy = Busy();
    // The count drops only after the read is judged busy. With busyPolls 2, two reads report busy
    // and the third reports ready.
    if (timing == Timing::Fast && pollsLeft > 0) {
        --pollsLeft;
    }
    return busy;
}

void BusyTimer::Reset() {
    pollsLeft = 0;
    readyAt = {};
    stuck = false;
}

} // namespace sim
