// The DataFlash procedures (family 2, the AT45DB command set): page-size set-up, block erase,
// the buffer write and the page-by-page programming, in the configuration run's traffic.
#include "BridgePacket.h"
#include "FlashCommands.h"
#include "FlashIdentity.h"
#include "spartanConfig.h"

#include <algorithm>

namespace {

FlashCommands Standard(std::uint8_t port) {
    return FlashCommands(port, FrameShape::Standard);
}

} // namespace

// 0 when the chip already works with power-of-two pages. Otherwise switches it to them and
// gives kFlashUnsupported: the switch takes effect only after a power cycle.
std::uint32_t spartanConfig::FlashConfigurePageSize(std::uint8_t port) {
    const FlashStatusRegister& reg = StatusRegisterOf(CommandSet::DataFlash);
    std::uint8_t status = 0;
    if (std::uint32_t rc = ReadStatusRegister(port, reg, status)) {
        return rc;
    }
    if (status & reg.powerOfTwoPagesBit) {
        return 0;
    }
    BridgeBurst burst(port);
    Standard(port).SwitchToPowerOfTwoPages(burst);
    if (std::uint32_t rc = Run(burst)) {
        return rc;
    }
    FlashDeselect(port); // the switch is recorded by now, whatever this answers
    pageSizeJustSwitched = true;
    return EngineFailure(result::kFlashUnsupported);
}

// Erases blocks 0 to eraseBlockCount - 1. A block that fails is passed over; a chip that stayed
// busy through a whole wait ends the erase, since every further block would wait as long, and
// gives kFlashStayedBusy. Otherwise 0.
std::uint32_t spartanConfig::FlashErase(std::uint8_t port) {
    EnterStage(FlashStage::Erasing, ProgressUnit::Blocks);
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
    BridgeBurst burst(port);
    Standard(port).BlockErase(burst, address);
    if (std::uint32_t rc = Run(burst)) {
        return rc;
    }
    FlashDeselect(port); // the erase has started; the wait below tells how it went
    return WaitUntilReady(port, StatusRegisterOf(CommandSet::DataFlash));
}

// Loads up to one page into buffer 1 at buffer address 0. A known DataFlash refuses more than
// its page.
std::uint32_t spartanConfig::FlashWriteBuffer(std::uint8_t port, const std::uint8_t* data,
                                              std::int32_t count) {
    const FlashIdentity* chip = FindFlashIdentity(flashId);
    if (chip && chip->IsDataFlash() && count > chip->pageSize) {
        return EngineFailure(result::kPageOverflow);
    }
    BridgeBurst burst(port);
    const FlashCommands commands = Standard(port);
    commands.BufferWrite(burst, 1, {data, static_cast<std::size_t>(std::max(count, 0))});
    commands.Close(burst);
    return Run(burst);
}

// ConfigureBoard's family 2. Its outcome never becomes ConfigureBoard's: a chip that is not
// ready for programming, or a page that fails, leaves the flash different from the file, which
// the verification then reports.
void spartanConfig::ProgramDataFlash(std::uint8_t port) {
    if (FlashConfigurePageSize(port) != 0) {
        AddLog(L"Please power cycle the board and try reconfiguring");
        return;
    }
    if (FlashErase(port) == result::kFlashStayedBusy) {
        return; // the first page would only wait as long again
    }
    EnterStage(FlashStage::Programming);
    AddLog(L"Programming onboard flash...");
    SetProgressRange(fileLength);
    SetProgress(0);
    std::int32_t remaining = fileLength;
    std::int32_t offset = 0;
    while (remaining > 0) {
        if (ProgramDataFlashPage(port, offset) != 0) {
            return;
        }
        remaining = pageSize < remaining ? remaining - pageSize : 0;
        offset += pageSize;
        if (WaitUntilReady(port, StatusRegisterOf(CommandSet::DataFlash), &offset) != 0) {
            return;
        }
    }
}

// One whole page from fileBuffer at offset: into buffer 1, then buffer 1 into the page at the
// same byte address, with its built-in erase. Pages divide the 2 MiB buffer, so a page that
// starts inside the file ends inside the buffer.
std::uint32_t spartanConfig::ProgramDataFlashPage(std::uint8_t port, std::int32_t offset) {
    if (std::uint32_t rc = FlashWriteBuffer(port, fileBuffer.get() + offset, pageSize)) {
        return rc;
    }
    BridgeBurst burst(port);
    Standard(port).BufferToPage(burst, 1, static_cast<std::uint32_t>(offset));
    if (std::uint32_t rc = Run(burst)) {
        return rc;
    }
    FlashDeselect(port); // the wait for the page tells how it went
    return 0;
}
