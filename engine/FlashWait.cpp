// Waiting for the flash: status register reads until the chip's ready bit says ready, bounded
// by elapsed time. Written once for every chip and every method.
#include "FlashCommands.h"
#include "spartanConfig.h"

#include <chrono>

std::uint32_t spartanConfig::ReadStatusRegister(std::uint8_t port, std::int32_t family,
                                                std::uint8_t& status) {
    BridgeBurst burst(port);
    const FlashCommands commands(port, FrameShape::Standard);
    commands.ReadStatus(burst, StatusRegisterOf(family));
    burst.Read(&status, 1);
    commands.Close(burst);
    return Run(burst);
}

// Polls back to back, with no pause: each poll is one exchange or more already. The clock read
// is a cheap call next to them.
std::uint32_t spartanConfig::WaitForFlash(std::int32_t family, const StatusRead& read,
                                          const std::int32_t* progress) {
    using Clock = std::chrono::steady_clock;
    const FlashStatusRegister& reg = StatusRegisterOf(family);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(flashBusyTimeoutMs);
    do {
        if (progress) {
            SetProgress(*progress);
            ProcessEvents();
        }
        std::uint8_t status = 0;
        if (std::uint32_t rc = read(status)) {
            return rc;
        }
        if (reg.Ready(status)) {
            return 0;
        }
    } while (Clock::now() < deadline);
    return EngineFailure(result::kFlashStayedBusy);
}

std::uint32_t spartanConfig::WaitUntilReady(std::uint8_t port, std::int32_t family,
                                            const std::int32_t* progress) {
    return WaitForFlash(
        family, [&](std::uint8_t& status) { return ReadStatusRegister(port, family, status); },
        progress);
}

std::uint32_t spartanConfig::RunAndWaitInStatusFrame(BridgeBurst& burst, std::uint8_t port,
                                                     std::int32_t family, LinkMode linkMode) {
    std::uint8_t status = 0;
    burst.Read(&status, 1);
    if (std::uint32_t rc = link.Run(burst, linkMode)) {
        return rc;
    }
    bool sampled = true;
    BridgeBurst poll(port);
    poll.Read(&status, 1);
    return WaitForFlash(
        family,
        [&](std::uint8_t& value) {
            const std::uint32_t rc = sampled ? 0 : link.Run(poll, linkMode);
            sampled = false;
            value = status;
            return rc;
        },
        nullptr);
}
