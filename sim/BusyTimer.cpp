#include "BusyTimer.h"

namespace sim {

void BusyTimer::Start(std::uint32_t typicalUs) {
    if (timing == Timing::Fast) {
        pollsLeft = busyPolls;
    } else {
        readyAt = Now() + std::chrono::microseconds(typicalUs);
        totalBusyUs += typicalUs;
    }
}

bool BusyTimer::Busy() const {
    if (stuck) {
        return true;
    }
    if (timing == Timing::Fast) {
        return pollsLeft > 0;
    }
    return Now() < readyAt;
}

bool BusyTimer::ReadStatus() {
    const bool busy = Busy();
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
