// The DataFlash procedures (family 2): page-size set-up and block erase.
#include "FlashOpcodes.h"
#include "spartanConfig.h"

// 0 when the chip already works with power-of-two pages. Otherwise switches it to them and
// gives kFlashUnsupported: the switch takes effect only after a power cycle.
std::uint32_t spartanConfig::FlashConfigurePageSize(std::uint8_t port) {
    std::uint8_t status = 0;
    if (std::uint32_t rc = ReadFlashStatus(port, opcode::kDataFlashReadStatus, status)) {
        return rc;
    }
    if (status & opcode::kPowerOfTwoPagesBit) {
        return 0;
    }
    const auto& sequence = opcode::kPowerOfTwoPageSequence;
    if (std::uint32_t rc =
            StartFlashCommand(port, {sequence[0], sequence[1], sequence[2], sequence[3]})) {
        return rc;
    }
    FlashDeselect(port); // the switch is recorded by now, whatever this answers
    return result::kFlashUnsupported;
}

// Erases blocks 0 to eraseBlockCount - 1. A block that fails is passed over; a chip that stayed
// busy through a whole wait ends the erase, since every further block would wait as long, and
// gives kFlashStayedBusy. Otherwise 0.
std::uint32_t spartanConfig::FlashErase(std::uint8_t port) {
    SetProgressRange(eraseBlockCount);
    AddLog(L"Erasing onboard flash...");
    for (std::int32_t block = 0; block < eraseBlockCount; ++block) {
        SetProgress(block);
        ProcessEvents();
        const auto address =
            static_cast<std::uint32_t>(block) * static_cast<std::uint32_t>(eraseBlockSize);
        if (FlashEraseBlock(port, address) == result::kFlashStayedBusy) {
            return result::kFlashStayedBusy;
        }
    }
    return 0;
}

std::uint32_t spartanConfig::FlashEraseBlock(std::uint8_t port, std::uint32_t address) {
    if (std::uint32_t rc = StartFlashCommand(
            port, {opcode::kBlockErase, static_cast<std::uint8_t>(address >> 16),
                   static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)})) {
        return rc;
    }
    FlashDeselect(port); // the erase has started; the wait below tells how it went
    return WaitUntilDataFlashReady(port);
}
