// Asking the flash chip who it is and how it is: the JEDEC identity and the status register,
// and the Parts' wait until it is ready.
#include "FlashCommands.h"
#include "FlashIdentity.h"
#include "FlashWait.h"
#include "spartanConfig.h"

// Reselect, 0x9F, three bytes read, deselect; the deselect is made whatever the read gave.
FlashIdentification spartanConfig::IdentifyFlash(std::uint8_t port) {
    FlashIdentification identification;
    std::uint8_t bytes[3] = {};
    BridgeBurst burst(port);
    FlashCommands(port, FrameShape::Standard).ReadIdentity(burst);
    burst.Read(bytes, sizeof bytes);
    identification.readResult = Run(burst);
    if (identification.readResult != 0) {
        identification.readFailure = LastFailure();
    }
    identification.deselectResult = FlashDeselect(port);
    if (identification.Read()) {
        identification.identity = PackFlashIdentity(bytes);
        identification.chip = FindFlashIdentity(identification.identity);
    }
    lastIdentification = identification;
    return identification;
}

FlashStatus spartanConfig::ReadFlashStatus(std::uint8_t port, const FlashIdentity& chip) {
    FlashStatus status;
    const FlashStatusRegister& reg = StatusRegisterOf(chip);
    status.result = ReadStatusRegister(port, reg, status.value);
    status.ready = reg.Ready(status.value);
    if (chip.IsDataFlash()) {
        status.powerOfTwoPages = (status.value & reg.powerOfTwoPagesBit) != 0;
    }
    return status;
}

std::uint32_t spartanConfig::ReadStatusRegister(std::uint8_t port, const FlashStatusRegister& reg,
                                                std::uint8_t& status) {
    BridgeBurst burst(port);
    const FlashCommands commands(port, FrameShape::Standard);
    commands.ReadStatus(burst, reg);
    burst.Read(&status, 1);
    commands.Close(burst);
    return Run(burst);
}

// With a progress position, SetProgress and ProcessEvents precede every read.
std::uint32_t spartanConfig::WaitUntilReady(std::uint8_t port, const FlashStatusRegister& reg,
                                            const std::int32_t* progress) {
    const std::uint32_t rc = PollUntilReady(
        reg, flashBusyTimeoutMs,
        [&](std::uint8_t& status) { return ReadStatusRegister(port, reg, status); },
        progress == nullptr ? std::function<void()>{} : [&] {
            SetProgress(*progress);
            ProcessEvents();
        });
    return rc == result::kFlashStayedBusy ? EngineFailure(rc) : rc;
}
