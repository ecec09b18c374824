// ConfigureBoard: identify the flash, then erase and program it by the method of its family,
// and release the flash bus.
#include "BridgePacket.h"
#include "FlashIdentity.h"
#include "FlashOpcodes.h"
#include "spartanConfig.h"

using namespace bridge;

std::uint32_t spartanConfig::ConfigureBoard(std::uint8_t port) {
    if (std::uint32_t rc = SPISetIODirection(port, kFpgaRestartPin, kDrivenOutput)) {
        return rc;
    }
    if (std::uint32_t rc = SPISetIOValue(port, kFpgaRestartPin, kLow)) {
        return rc;
    }
    if (std::uint32_t rc = SPIOpen(port)) {
        return rc;
    }
    ReadFlashIdentity(port, flashId);
    const FlashIdentity* chip = FindFlashIdentity(flashId);
    if (chip == nullptr) {
        return result::kFlashUnsupported;
    }
    flashFamily = chip->family;
    const auto length = static_cast<std::uint32_t>(fileLength);

    switch (chip->family) {
    case kNorFamily1:
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        if (std::uint32_t rc = FlashEraseTwoSectors(port)) {
            return rc;
        }
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        if (std::uint32_t rc = FlashProgramPages(port, fileBuffer.get(), 0, length, kNorFamily1)) {
            return rc;
        }
        break;
    case kDataFlashFamily:
        eraseBlockCount = chip->eraseBlockCount;
        pageSize = chip->pageSize;
        eraseBlockSize = chip->eraseBlockSize;
        ProgramDataFlash(port);
        break;
    case kNorFamily3:
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        AddLog(L"Erasing flash sectors");
        if (std::uint32_t rc = FlashEraseRange(port, length)) {
            return rc;
        }
        AddLog(L"Programming flash");
        if (std::uint32_t rc = FlashProgramPages(port, fileBuffer.get(), 0, length, kNorFamily3)) {
            return rc;
        }
        break;
    }
    return ReleaseFlashBus(port);
}

// The JEDEC identity, or 0 when it cannot be read (which no chip of the table has).
std::uint32_t spartanConfig::ReadFlashIdentity(std::uint8_t port, std::uint32_t& identity) {
    std::uint8_t bytes[3] = {};
    std::uint32_t rc = StartFlashCommand(port, {opcode::kReadIdentity});
    if (rc == 0) {
        rc = SPIRead(port, bytes, sizeof bytes);
    }
    FlashDeselect(port);
    identity = rc == 0 ? PackFlashIdentity(bytes) : 0;
    return rc;
}

// Family 2. Its outcome never becomes ConfigureBoard's: a chip that is not ready for
// programming, or a page that fails, leaves the flash different from the file, which the
// verification then reports.
void spartanConfig::ProgramDataFlash(std::uint8_t port) {
    if (FlashConfigurePageSize(port) != 0) {
        AddLog(L"Please power cycle the board and try reconfiguring");
        return;
    }
    if (FlashErase(port) == result::kFlashStayedBusy) {
        return; // the first page would only wait as long again
    }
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
        if (WaitUntilDataFlashReady(port, &offset) != 0) {
            return;
        }
    }
}

// One whole page from fileBuffer at offset: into buffer 1, then buffer 1 into the page at the
// same byte address, with its built-in erase.
std::uint32_t spartanConfig::ProgramDataFlashPage(std::uint8_t port, std::int32_t offset) {
    if (std::uint32_t rc = FlashWriteBuffer(port, fileBuffer.get() + offset, pageSize)) {
        return rc;
    }
    const auto address = static_cast<std::uint32_t>(offset);
    if (std::uint32_t rc = StartFlashCommand(
            port, {opcode::kBufferToPageWithErase, static_cast<std::uint8_t>(address >> 16),
                   static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)})) {
        return rc;
    }
    FlashDeselect(port); // the wait for the page tells how it went
    return 0;
}

// Pins 2, 0, 1 and 3 become inputs, so the bridge no longer drives the flash when the FPGA
// boots from it.
std::uint32_t spartanConfig::ReleaseFlashBus(std::uint8_t port) {
    for (std::uint8_t pin : {kChipSelectPin, std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}}) {
        if (std::uint32_t rc = SPISetIODirection(port, pin, kReleasedInput)) {
            return rc;
        }
    }
    return 0;
}
