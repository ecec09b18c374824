// Waiting for the flash: status register polls, bounded by elapsed time.
#include "FlashOpcodes.h"
#include "spartanConfig.h"

#include <chrono>

std::uint32_t spartanConfig::ReadStatusRegister(std::uint8_t port, std::uint8_t opcode,
                                             std::uint8_t& status) {
    if (std::uint32_t rc = StartFlashCommand(port, {opcode})) {
        return rc;
    }
    if (std::uint32_t rc = SPIRead(port, &status, 1)) {
        return rc;
    }
    return FlashDeselect(port);
}

// Polls back to back, with no pause: each poll is several exchanges already. The clock read is
// a cheap call next to them.
std::uint32_t spartanConfig::WaitForFlash(std::uint8_t port, std::uint8_t opcode,
                                          std::uint8_t readyMask, std::uint8_t readyValue,
                                          const std::int32_t* progress) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(flashBusyTimeoutMs);
    do {
        if (progress) {
            SetProgress(*progress);
            ProcessEvents();
        }
        std::uint8_t status = 0;
        if (std::uint32_t rc = ReadStatusRegister(port, opcode, status)) {
            return rc;
        }
        if ((status & readyMask) == readyValue) {
            return 0;
        }
    } while (Clock::now() < deadline);
    return EngineFailure(result::kFlashStayedBusy);
}

std::uint32_t spartanConfig::WaitWhileNorBusy(std::uint8_t port, const std::int32_t* progress) {
    return WaitForFlash(port, opcode::kNorReadStatus, opcode::kNorBusyBit, 0, progress);
}

std::uint32_t spartanConfig::WaitUntilDataFlashReady(std::uint8_t port,
                                                     const std::int32_t* progress) {
    return WaitForFlash(port, opcode::kDataFlashReadStatus, opcode::kDataFlashReadyBit,
                        opcode::kDataFlashReadyBit, progress);
}
