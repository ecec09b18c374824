/*
 * Polls a status register through the caller's read until the ready bit shows, the read fails, or
 * the steady-clock deadline passes.
 */
#include "FlashWait.h"

#include "ResultCodes.h"

#include <chrono>

std::uint32_t PollUntilReady(const FlashStatusRegister& status, std::uint32_t timeoutMs,
                             const StatusRead& read, const std::function<void()>& beforeEach) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A do-while loop, so even a timeoutMs of 0 makes one read before giving up.
    do {
        if (beforeEach) {
            beforeEach();
        }
        std::uint8_t value = 0;
        if (std::uint32_t rc = read(value)) {
            return rc;
        }
        if (status.Ready(value)) {
            return 0;
        }
    } while (Clock::now() < deadline);
    return result::kFlashStayedBusy;
}
