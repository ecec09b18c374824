// Fast programming and read-back: the configuration run's programming by the lockstep method,
// and its verification by the lockstep or pipelined method (FlashMethod.h): the chips' commands in the packed shape
// (FlashCommands.h), carried by the link (BridgeLink.h) one exchange at a time or pipelined.
//
// What makes it fast, with the same bridge commands and the chips' own command sets:
// - the bus pins' directions are set once per run; a flash command's chip-select frame opens
//   with one level change and closes with one;
// - opcode, address and data travel together in writes of up to 64 bytes;
// - the status register is read on inside one frame, one SPI read per further poll (both chip
//   families repeat it while chip select stays low);
// - a DataFlash page is programmed by "buffer to main memory page program with built-in erase"
//   (0x83, 0x86), so no block is erased first, and the next page's data goes into the chip's
//   other buffer (0x84, 0x87) in the same burst, while the chip is busy with this page; the
//   first page goes through buffer 1 in one frame (0x82). A serial NOR chip has only the
//   64 KiB sectors the image covers erased.
// Exchanges per page, with one status read: serial NOR 14 (write enable 3, page program 7,
// status 4); DataFlash 512-byte pages 18, 256-byte pages 14 (program 3, next buffer 11 or 7,
// status 4).
//
// The pipelined method programs by FlashUpdate.cpp (read first, write only what differs, in
// safe bursts); here it only reads: a piece of the read-back whose answer fails its check is
// read again in lockstep. Every run ends with the full read-back, whatever the method.
#include "BridgeBurst.h"
#include "FlashCommands.h"
#include "spartanConfig.h"

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

namespace {

// The read-back goes in pieces of this many bytes, each its own read-array command, so that a
// pipelined piece that fails is read again on its own.
constexpr std::uint32_t kReadPiece = 16384;

// DataFlash page n goes through buffer 1 when n is even, buffer 2 when it is odd.
int BufferFor(std::uint32_t page) {
    return page % 2 == 0 ? 1 : 2;
}

} // namespace

// One fast job on an identified chip: the flash commands as bursts in the packed shape,
// carried out by the method's link mode, each with its wait for the chip.
class spartanConfig::FastJob {
public:
    FastJob(spartanConfig& engine, std::uint8_t port, FlashMethod method,
            const FlashIdentity& chip)
        : engine(engine), port(port),
          mode(method == FlashMethod::Pipelined ? LinkMode::Pipelined : LinkMode::Lockstep),
          chip(chip), commands(port, FrameShape::Packed), statusRegister(StatusRegisterOf(chip)) {}

    // The 64 KiB sectors that hold the first `length` bytes.
    std::uint32_t EraseNorSectors(std::uint32_t length) {
        const std::uint32_t sectors = (length + chip.sectorSize - 1) / chip.sectorSize;
        engine.EnterStage(FlashStage::Erasing, ProgressUnit::Sectors);
        engine.AddLog(L"Erasing flash sectors");
        engine.SetProgressRange(static_cast<std::int32_t>(sectors));
        for (std::uint32_t sector = 0; sector < sectors; ++sector) {
            engine.SetProgress(static_cast<std::int32_t>(sector));
            engine.ProcessEvents();
            if (std::uint32_t rc = RunAndWait([&](BridgeBurst& burst) {
                    WriteEnable(burst);
                    commands.SectorErase(burst, sector * chip.sectorSize, AddressForm::OneWrite);
                    commands.Close(burst);
                })) {
                return rc;
            }
        }
        return 0;
    }

    // fileBuffer's first `length` bytes, page by page; a last partial page carries only the
    // file's bytes.
    std::uint32_t ProgramPages(std::uint32_t length) {
        engine.EnterStage(FlashStage::Programming);
        engine.AddLog(chip.IsDataFlash() ? L"Programming onboard flash..." : L"Programming flash");
        engine.SetProgressRange(static_cast<std::int32_t>(length));
        std::uint32_t rc = 0;
        if (chip.IsDataFlash()) {
            rc = ProgramDataFlashPages(length);
        } else {
            rc = ProgramNorPages(length);
        }
        return rc != 0 ? rc : CloseStatusFrame();
    }

    // The first `length` bytes of the flash into `destination`, piece by piece.
    std::uint32_t ReadBack(std::uint8_t* destination, std::uint32_t length) {
        if (std::uint32_t rc = CloseStatusFrame()) {
            return rc;
        }
        engine.EnterStage(FlashStage::Verifying);
        engine.firstMismatch.reset(); // a failed read proves no difference
        engine.SetProgressRange(static_cast<std::int32_t>(length));
        for (std::uint32_t offset = 0; offset < length; offset += kReadPiece) {
            const std::uint32_t count = std::min(kReadPiece, length - offset);
            BridgeBurst burst(port);
            commands.ReadArray(burst, offset);
            burst.Read(destination + offset, count);
            commands.Close(burst);
            if (std::uint32_t rc = Run(burst)) {
                return rc;
            }
            engine.SetProgress(static_cast<std::int32_t>(offset + count));
            engine.ProcessEvents();
        }
        return 0;
    }

    // A finished step: the bus released, the stage back to idle.
    std::uint32_t Finish() {
        if (std::uint32_t rc = engine.ReleaseFlashBus(port)) {
            return rc;
        }
        Idle();
        return 0;
    }
    void Idle() { engine.EnterStage(FlashStage::Idle); }

private:
    using Commands = std::function<void(BridgeBurst&)>;

    std::uint32_t PageCount(std::uint32_t length) const {
        const auto page = static_cast<std::uint32_t>(chip.pageSize);
        return (length + page - 1) / page;
    }
    std::uint32_t PageAddress(std::uint32_t index) const {
        return index * static_cast<std::uint32_t>(chip.pageSize);
    }
    std::span<const std::uint8_t> PageData(std::uint32_t index, std::uint32_t length) const {
        const std::uint32_t offset = PageAddress(index);
        return {engine.fileBuffer.get() + offset,
                std::min(static_cast<std::uint32_t>(chip.pageSize), length - offset)};
    }
    void PageDone(std::uint32_t index, std::uint32_t length) {
        engine.SetProgress(
            static_cast<std::int32_t>(PageAddress(index) + PageData(index, length).size()));
        engine.ProcessEvents();
    }

    // Serial NOR, one page a burst, each with its wait.
    std::uint32_t ProgramNorPages(std::uint32_t length) {
        for (std::uint32_t index = 0; index < PageCount(length); ++index) {
            if (std::uint32_t rc = RunAndWait(
                    [&](BridgeBurst& burst) { NorPageProgram(burst, index, length); })) {
                return rc;
            }
            PageDone(index, length);
        }
        return 0;
    }

    void NorPageProgram(BridgeBurst& burst, std::uint32_t index, std::uint32_t length) const {
        WriteEnable(burst);
        commands.PageProgram(burst, PageAddress(index), PageData(index, length),
                             AddressForm::OneWrite);
        commands.Close(burst);
    }

    // DataFlash: each page's data goes into one of the chip's two buffers while the page
    // before programs from the other, so a page costs its program time and little more. Page 0
    // goes through buffer 1 in one command; page n > 0 is programmed from its buffer, and the
    // burst that starts it loads page n + 1 into the other buffer.
    std::uint32_t ProgramDataFlashPages(std::uint32_t length) {
        const std::uint32_t pages = PageCount(length);
        for (std::uint32_t index = 0; index < pages; ++index) {
            if (std::uint32_t rc = RunAndWait([&](BridgeBurst& burst) {
                    const std::uint32_t address = PageAddress(index);
                    if (index == 0) {
                        commands.PageThroughBuffer(burst, address, PageData(index, length));
                    } else {
                        commands.BufferToPage(burst, BufferFor(index), address);
                    }
                    commands.Close(burst);
                    if (index + 1 < pages) {
                        commands.BufferWrite(burst, BufferFor(index + 1), PageData(index + 1, length));
                        commands.Close(burst);
                    }
                })) {
                return rc;
            }
            PageDone(index, length);
        }
        return 0;
    }

    void WriteEnable(BridgeBurst& burst) const {
        commands.WriteEnable(burst);
        commands.Close(burst);
    }

    // A burst without a wait. Pipelined, a failure is carried out again in lockstep, after
    // chip select has risen (the failed burst may have left a frame open).
    std::uint32_t Run(const BridgeBurst& burst) {
        if (mode != LinkMode::Pipelined) {
            return engine.link.Run(burst);
        }
        if (engine.link.Run(burst, LinkMode::Pipelined) == 0) {
            return 0;
        }
        engine.link.Resynchronise();
        BridgeBurst again(port);
        commands.Close(again);
        again.Append(burst);
        return engine.link.Run(again);
    }

    // Flash commands that leave the chip busy, then the wait: the status frame opens in the
    // same burst and stays open, one SPI read per further poll; the next burst closes it.
    // Pipelined, a failure anywhere ends the burst, and the commands are carried out again
    // in lockstep after the link is back in step.
    std::uint32_t RunAndWait(const Commands& flashCommands) {
        if (mode != LinkMode::Pipelined) {
            return RunAndWaitIn(LinkMode::Lockstep, flashCommands);
        }
        const std::uint32_t rc = RunAndWaitIn(LinkMode::Pipelined, flashCommands);
        if (rc == 0 || rc == result::kFlashStayedBusy) {
            return rc;
        }
        // The failed burst may have left a frame open and the chip busy with part of the
        // commands: close the frame, wait for the chip, then carry them out again.
        engine.link.Resynchronise();
        statusFrameOpen = true;
        if (std::uint32_t waited = RunAndWaitIn(LinkMode::Lockstep, [](BridgeBurst&) {})) {
            return waited;
        }
        return RunAndWaitIn(LinkMode::Lockstep, flashCommands);
    }

    std::uint32_t RunAndWaitIn(LinkMode linkMode, const Commands& flashCommands) {
        BridgeBurst burst(port);
        if (statusFrameOpen) {
            commands.Close(burst);
        }
        flashCommands(burst);
        commands.ReadStatus(burst, statusRegister);
        statusFrameOpen = true;
        return engine.RunAndWaitInStatusFrame(burst, port, chip.family, linkMode);
    }

    std::uint32_t CloseStatusFrame() {
        if (!statusFrameOpen) {
            return 0;
        }
        BridgeBurst burst(port);
        commands.Close(burst);
        statusFrameOpen = false;
        return Run(burst);
    }

    spartanConfig& engine;
    const std::uint8_t port;
    const LinkMode mode;
    const FlashIdentity& chip;
    const FlashCommands commands;
    const FlashStatusRegister& statusRegister;
    bool statusFrameOpen = false;
};

std::uint32_t spartanConfig::PrepareFastJob(std::uint8_t port, const FlashIdentity*& chip,
                                            bool refuseLargerThanChip) {
    pageSizeJustSwitched = false;
    lastIdentification.reset();
    if (const RestartLineResult hold = HoldFpgaInRestart(port); hold.result) {
        return hold.result;
    }
    if (std::uint32_t rc = SPIOpen(port)) {
        return rc;
    }
    EnterStage(FlashStage::Identifying);
    const FlashIdentification identification = IdentifyFlash(port);
    flashId = identification.identity;
    chip = identification.chip;
    if (chip == nullptr) {
        return EngineFailure(result::kFlashUnsupported);
    }
    if (std::uint32_t rc = CheckImageFitsChip(*chip, refuseLargerThanChip)) {
        return rc; // before anything is erased, as ConfigureBoard does
    }
    flashFamily = chip->family;
    if (chip->IsDataFlash()) {
        eraseBlockCount = chip->eraseBlockCount;
        pageSize = chip->pageSize;
        eraseBlockSize = chip->eraseBlockSize;
    }
    return 0;
}

// In place of ConfigureBoard: the same contract (0 done; a transport result, 31, 13 for a chip
// outside the table, kFlashStayedBusy). A DataFlash still in its standard page mode gets the
// standard path, which switches it and asks for a power cycle.
std::uint32_t spartanConfig::FastProgram(std::uint8_t port, FlashMethod method,
                                         bool refuseLargerThanChip) {
    const FlashIdentity* chip = nullptr;
    if (std::uint32_t rc = PrepareFastJob(port, chip, refuseLargerThanChip)) {
        return rc;
    }
    if (chip->HasPageModes()) {
        const FlashStatus status = ReadFlashStatus(port, *chip);
        if (status.result != 0) {
            return status.result;
        }
        if (!status.powerOfTwoPages.value_or(false)) {
            return StandardProgram(port, refuseLargerThanChip); // switches, asks for a power cycle
        }
    }
    if (method == FlashMethod::Pipelined) {
        return UpdateFlash(port, *chip);
    }
    const auto length = static_cast<std::uint32_t>(std::max(fileLength, 0));
    FastJob job(*this, port, method, *chip);
    if (std::uint32_t rc = TakeFlashBus(port)) {
        return rc;
    }
    if (!chip->IsDataFlash()) {
        if (std::uint32_t rc = job.EraseNorSectors(length)) {
            return rc;
        }
    }
    if (std::uint32_t rc = job.ProgramPages(length)) {
        return rc;
    }
    return job.Finish();
}

// In place of VerifyConfiguration: reads the first fileLength bytes of the flash into
// readBuffer and compares them with fileBuffer; a read that fails gives its own result.
// Identifies the chip itself, and leaves the flash bus released.
std::uint32_t spartanConfig::FastVerify(std::uint8_t port, FlashMethod method) {
    if (method == FlashMethod::Pipelined && imageRegionRead) {
        // The programming read every byte of the image region since it last wrote it.
        EnterStage(FlashStage::Verifying);
        if (std::uint32_t rc = CompareReadBack(static_cast<std::uint32_t>(std::max(fileLength, 0)))) {
            return rc;
        }
        EnterStage(FlashStage::Idle);
        return 0;
    }
    const FlashIdentity* chip = nullptr;
    if (std::uint32_t rc = PrepareFastJob(port, chip, false)) {
        return rc;
    }
    const auto length = static_cast<std::uint32_t>(std::max(fileLength, 0));
    FastJob job(*this, port, method, *chip);
    if (std::uint32_t rc = TakeFlashBus(port)) {
        return rc;
    }
    if (std::uint32_t rc = job.ReadBack(readBuffer.get(), length)) {
        return rc;
    }
    if (std::uint32_t rc = CompareReadBack(length)) {
        return rc;
    }
    return job.Finish();
}

std::uint32_t spartanConfig::ReadFlash(std::uint8_t port, FlashMethod method,
                                       const FlashIdentity& chip, std::uint32_t length) {
    length = std::min(length, kBufferSize);
    std::uint8_t* destination = readBuffer.get();
    if (method == FlashMethod::Standard) {
        return FlashRead(port, destination, static_cast<std::int32_t>(length));
    }
    FastJob job(*this, port, method, chip);
    if (std::uint32_t rc = TakeFlashBus(port)) {
        return rc;
    }
    if (std::uint32_t rc = job.ReadBack(destination, length)) {
        return rc;
    }
    job.Idle();
    return 0;
}
