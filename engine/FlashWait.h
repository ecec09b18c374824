// Waiting for the flash: status register reads until the chip's ready bit says ready, bounded
// by elapsed time. Written once for every chip, for the Parts' traffic and the update alike.
#pragma once

#include "FlashCommands.h"

#include <cstdint>
#include <functional>

using StatusRead = std::function<std::uint32_t(std::uint8_t& status)>;

// Reads back to back, with no pause (each read is one exchange or more already), until a read
// says ready or timeoutMs have passed: 0, the read's own failure, or result::kFlashStayedBusy,
// which the caller records. beforeEach, when given, runs before every read.
std::uint32_t PollUntilReady(const FlashStatusRegister& status, std::uint32_t timeoutMs,
                             const StatusRead& read, const std::function<void()>& beforeEach = {});
