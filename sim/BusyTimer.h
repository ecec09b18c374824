// How long a flash chip stays busy after a program or erase.
#pragma once

#include "BoardOptions.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace sim {

// Fast timing: busy for a set number of status reads, whatever the clock says, so a poll loop
// is exercised and a run is quick. Realistic timing: busy for the datasheet time in wall time.
class BusyTimer {
public:
    BusyTimer(Timing timing, int busyPolls) : timing(timing), busyPolls(busyPolls) {}

    // Realistic timing: the time the chip is at, when the bridge's pace says so (its packets
    // are carried out at the time they would be on the board); the clock's time otherwise.
    void SetTime(std::optional<std::chrono::steady_clock::time_point> at) { time = at; }

    void Start(std::uint32_t typicalUs);
    // An operation no host polls for (the DataFlash page-size switch): busy for its datasheet
    // time by the clock in either timing, then ready, as the real chip is.
    void StartUnpolled(std::uint32_t typicalUs);
    bool Busy() const;
    // Busy by the clock's time now, whatever time the last packet set: asked from outside.
    bool BusyNow() const;
    // A status read: tells whether the chip is busy, and counts as one of the fast-timing reads.
    bool ReadStatus();
    void Reset();
    // A chip that never finishes (a fault): busy from now until Reset or StayBusy(false).
    void StayBusy(bool stay) { stuck = stay; }
    // Realistic timing: the datasheet time of every program and erase begun so far.
    std::uint64_t TotalBusyUs() const { return totalBusyUs; }

private:
    using Clock = std::chrono::steady_clock;
    Timing timing;
    int busyPolls;
    int pollsLeft = 0;
    Clock::time_point Now() const { return time ? *time : Clock::now(); }

    Clock::time_point readyAt{};
    std::optional<Clock::time_point> time;
    bool stuck = false;
    std::uint64_t totalBusyUs = 0;
};

} // namespace sim
