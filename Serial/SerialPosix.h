// Pieces of the POSIX serial code shared by the calling-thread transfers (SerialPosix.cpp) and
// the background completion of caller's records (PendingTransfersPosix.cpp).
#pragma once

#include "Serial/SystemPort.h"

#include <cstdint>
#include <ctime>

namespace serial::detail {

// The descriptor is kept one up so that 0 can mean "closed".
inline int Fd(Handle port) {
    return static_cast<int>(port - 1);
}

enum class Progress { Complete, WouldBlock, EndOfInput, Failed };

// Moves what the device takes or has right now, without waiting; done grows by what moved.
Progress MoveAvailable(int fd, bool reading, std::uint8_t* data, std::uint32_t count,
                       std::uint32_t& done, std::uint32_t& error);

// EV_BREAK and EV_ERR for what the driver counted since `seen`, which is brought up to date;
// 0 where the driver keeps no counts. Safe to call on a baseline that another thread's wait
// updates too.
std::uint32_t CountedEvents(int fd, LineCounts& seen);

// CLOCK_MONOTONIC arithmetic for deadlines.
timespec Now();
timespec After(const timespec& start, std::uint64_t ms);
bool Reached(const timespec& now, const timespec& deadline);
timespec Between(const timespec& from, const timespec& to); // to - from, from < to

} // namespace serial::detail
