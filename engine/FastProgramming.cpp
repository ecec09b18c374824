#include "FastProgramming.h"

#include "BridgeBurst.h"
#include "BurstLink.h"
#include "FlashOpcodes.h"
#include "spartanConfig.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <vector>

namespace {

// The read-back goes in pieces of this many bytes, each its own read-array command, so that a
// pipelined piece that fails is read again on its own.
constexpr std::uint32_t kReadPiece = 16384;

// Serial NOR, pipelined: pages a burst, and the bytes written into the status frame ahead of
// each page before its sample, opcode included. 320 bytes take 0.69 ms at a 4 MHz bus in five
// writes of 64, more than a page's typical 0.64 ms program; a chip found busy makes them grow,
// up to 2.8 ms.
constexpr std::uint32_t kPagesAhead = 32;
constexpr std::size_t kStatusFrameFill = 320;
constexpr std::size_t kLongestStatusFrameFill = 4 * kStatusFrameFill;

} // namespace

// One fast job on an identified chip: the flash commands as bursts, carried out by the
// method's link, each with its wait for the chip.
class FastFlashJob {
public:
    FastFlashJob(spartanConfig& engine, std::uint8_t port, FlashMethod method,
                 const FlashIdentity& chip)
        : engine(engine), port(port), method(method), chip(chip), lockstep(engine),
          pipelined(engine) {}

    // Chip select high and driven, and the two SPI output lines driven: once per run.
    std::uint32_t SetUpBus() {
        BridgeBurst burst(port);
        burst.DeselectChip();
        burst.SetDirection(bridge::kChipSelectPin, bridge::kDrivenOutput);
        burst.SetDirection(0, bridge::kDrivenOutput);
        burst.SetDirection(3, bridge::kDrivenOutput);
        return Run(burst);
    }

    // The 64 KiB sectors that hold the first `length` bytes.
    std::uint32_t EraseNorSectors(std::uint32_t length) {
        const std::uint32_t sectors = (length + chip.sectorSize - 1) / chip.sectorSize;
        engine.EnterStage(FlashStage::Erasing);
        engine.AddLog(L"Erasing flash sectors");
        engine.SetProgressRange(static_cast<std::int32_t>(sectors));
        for (std::uint32_t sector = 0; sector < sectors; ++sector) {
            engine.SetProgress(static_cast<std::int32_t>(sector));
            engine.ProcessEvents();
            const auto erase = FlashCommand(opcode::kSectorErase, sector * chip.sectorSize);
            if (std::uint32_t rc = RunAndWait([&](BridgeBurst& burst) {
                    WriteEnable(burst);
                    burst.SelectChip();
                    burst.Write(erase);
                    burst.DeselectChip();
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
        } else if (method == FlashMethod::Pipelined) {
            rc = ProgramNorPagesAhead(length);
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
            burst.SelectChip();
            burst.Write(FlashCommand(opcode::kReadArray, offset));
            burst.Read(destination + offset, count);
            burst.DeselectChip();
            if (std::uint32_t rc = Run(burst)) {
                return rc;
            }
            engine.SetProgress(static_cast<std::int32_t>(offset + count));
            engine.ProcessEvents();
        }
        return 0;
    }

    // Holds the FPGA in restart, opens the SPI unit and identifies the chip: what both fast
    // steps begin with. Sets the engine's facts of the chip as ConfigureBoard does.
    static std::uint32_t Prepare(spartanConfig& engine, std::uint8_t port,
                                 const FlashIdentity*& chip) {
        if (const RestartLineResult hold = engine.HoldFpgaInRestart(port); hold.result) {
            return hold.result;
        }
        if (std::uint32_t rc = engine.SPIOpen(port)) {
            return rc;
        }
        engine.EnterStage(FlashStage::Identifying);
        const FlashIdentification identification = engine.IdentifyFlash(port);
        engine.flashId = identification.identity;
        chip = identification.chip;
        if (chip == nullptr) {
            return engine.EngineFailure(result::kFlashUnsupported);
        }
        if (std::uint32_t rc = engine.CheckImageFitsChip(*chip)) {
            return rc;
        }
        engine.flashFamily = chip->family;
        if (chip->IsDataFlash()) {
            engine.eraseBlockCount = chip->eraseBlockCount;
            engine.pageSize = chip->pageSize;
            engine.eraseBlockSize = chip->eraseBlockSize;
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
        burst.SelectChip();
        burst.Write(FlashCommand(opcode::kPageProgram, PageAddress(index)),
                    PageData(index, length));
        burst.DeselectChip();
    }

    // Serial NOR, pipelined: many pages a burst, without waiting for answers between them.
    // Ahead of each page a status frame runs for about a page's program time (the bytes
    // shifted in after its opcode are ignored by the chip) and ends with one status sample.
    // A chip still busy ignores the write enable and the page program that follow, so a page
    // whose sample showed busy is programmed again once the chip is ready; the status frames
    // then grow for the rest of the run, for a bus faster or a chip slower than they assume.
    std::uint32_t ProgramNorPagesAhead(std::uint32_t length) {
        const std::uint32_t pages = PageCount(length);
        std::vector<std::uint8_t> samples;
        for (std::uint32_t first = 0; first < pages; first += kPagesAhead) {
            const std::uint32_t end = std::min(pages, first + kPagesAhead);
            samples.assign(end - first, 0);
            const std::uint8_t statusOpcode[] = {opcode::kNorReadStatus};
            const std::vector<std::uint8_t> filler(statusFrameFill - 1, 0xFF);
            BridgeBurst burst(port);
            if (statusFrameOpen) {
                burst.DeselectChip();
            }
            for (std::uint32_t index = first; index < end; ++index) {
                burst.SelectChip();
                burst.Write(statusOpcode, filler);
                burst.Read(&samples[index - first], 1);
                burst.DeselectChip();
                NorPageProgram(burst, index, length);
            }
            statusFrameOpen = false;
            if (pipelined.Run(burst) != 0) {
                if (std::uint32_t rc = RedoInLockstep(first, end, length)) {
                    return rc;
                }
                continue;
            }
            if (std::uint32_t rc = RedoPagesFoundBusy(first, length, samples)) {
                return rc;
            }
            for (std::uint32_t index = first; index < end; ++index) {
                PageDone(index, length);
            }
        }
        // The last page's program.
        return RunAndWait([](BridgeBurst&) {});
    }

    // After a burst of pages whose link failed: back in step, the chip ready, every page of
    // the burst again, one at a time.
    std::uint32_t RedoInLockstep(std::uint32_t first, std::uint32_t end, std::uint32_t length) {
        pipelined.Resynchronise();
        statusFrameOpen = true; // the failed burst may have left a frame open
        if (std::uint32_t rc = RunAndWaitOn(lockstep, [](BridgeBurst&) {})) {
            return rc;
        }
        for (std::uint32_t index = first; index < end; ++index) {
            if (std::uint32_t rc = RunAndWaitOn(
                    lockstep, [&](BridgeBurst& burst) { NorPageProgram(burst, index, length); })) {
                return rc;
            }
            PageDone(index, length);
        }
        return 0;
    }

    // The pages of a burst whose status sample showed the chip busy, again.
    std::uint32_t RedoPagesFoundBusy(std::uint32_t first, std::uint32_t length,
                                     const std::vector<std::uint8_t>& samples) {
        bool waited = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            status = samples[i];
            if (Ready()) {
                continue;
            }
            if (!waited) {
                // The pages after it may still be programming.
                if (std::uint32_t rc = RunAndWait([](BridgeBurst&) {})) {
                    return rc;
                }
                waited = true;
                statusFrameFill = std::min(2 * statusFrameFill, kLongestStatusFrameFill);
            }
            const auto index = first + static_cast<std::uint32_t>(i);
            if (std::uint32_t rc = RunAndWait(
                    [&](BridgeBurst& burst) { NorPageProgram(burst, index, length); })) {
                return rc;
            }
        }
        return 0;
    }

    // DataFlash: each page's data goes into one of the chip's two buffers while the page
    // before programs from the other, so a page costs its program time and little more. Page 0
    // goes through buffer 1 in one command; page n > 0 is programmed from buffer n % 2, and the
    // burst that starts it loads page n + 1 into the other buffer.
    std::uint32_t ProgramDataFlashPages(std::uint32_t length) {
        const std::uint32_t pages = PageCount(length);
        for (std::uint32_t index = 0; index < pages; ++index) {
            if (std::uint32_t rc = RunAndWait([&](BridgeBurst& burst) {
                    const std::uint32_t address = PageAddress(index);
                    burst.SelectChip();
                    if (index == 0) {
                        burst.Write(FlashCommand(opcode::kPageProgramThroughBuffer, address),
                                    PageData(index, length));
                    } else {
                        burst.Write(FlashCommand(index % 2 == 0 ? opcode::kBufferToPageWithErase
                                                                : opcode::kBuffer2ToPageWithErase,
                                                 address));
                    }
                    burst.DeselectChip();
                    if (index + 1 < pages) {
                        burst.SelectChip();
                        burst.Write(FlashCommand((index + 1) % 2 == 0 ? opcode::kBufferWrite
                                                                      : opcode::kBuffer2Write,
                                                 0),
                                    PageData(index + 1, length));
                        burst.DeselectChip();
                    }
                })) {
                return rc;
            }
            PageDone(index, length);
        }
        return 0;
    }

    static void WriteEnable(BridgeBurst& burst) {
        burst.SelectChip();
        burst.Write({opcode::kWriteEnable});
        burst.DeselectChip();
    }

    std::uint8_t StatusOpcode() const {
        return chip.IsDataFlash() ? opcode::kDataFlashReadStatus : opcode::kNorReadStatus;
    }
    bool Ready() const {
        return chip.IsDataFlash() ? (status & opcode::kDataFlashReadyBit) != 0
                                  : (status & opcode::kNorBusyBit) == 0;
    }

    // A burst without a wait. Pipelined, a failure is carried out again in lockstep, after
    // chip select has risen (the failed burst may have left a frame open).
    std::uint32_t Run(const BridgeBurst& burst) {
        if (method != FlashMethod::Pipelined) {
            return lockstep.Run(burst);
        }
        if (pipelined.Run(burst) == 0) {
            return 0;
        }
        pipelined.Resynchronise();
        BridgeBurst again(port);
        again.DeselectChip();
        again.Append(burst);
        return lockstep.Run(again);
    }

    // Flash commands that leave the chip busy, then the wait: the status frame opens in the
    // same burst and stays open, one SPI read per further poll; the next burst closes it.
    // Pipelined, a failure anywhere ends the burst, and the commands are carried out again
    // in lockstep after the link is back in step.
    std::uint32_t RunAndWait(const std::function<void(BridgeBurst&)>& commands) {
        if (method != FlashMethod::Pipelined) {
            return RunAndWaitOn(lockstep, commands);
        }
        const std::uint32_t rc = RunAndWaitOn(pipelined, commands);
        if (rc == 0 || rc == result::kFlashStayedBusy) {
            return rc;
        }
        // The failed burst may have left a frame open and the chip busy with part of the
        // commands: close the frame, wait for the chip, then carry them out again.
        pipelined.Resynchronise();
        statusFrameOpen = true;
        if (std::uint32_t waited = RunAndWaitOn(lockstep, [](BridgeBurst&) {})) {
            return waited;
        }
        return RunAndWaitOn(lockstep, commands);
    }

    std::uint32_t RunAndWaitOn(BurstLink& link, const std::function<void(BridgeBurst&)>& commands) {
        BridgeBurst burst(port);
        if (statusFrameOpen) {
            burst.DeselectChip();
        }
        commands(burst);
        burst.SelectChip();
        burst.Write({StatusOpcode()});
        burst.Read(&status, 1);
        statusFrameOpen = true;
        if (std::uint32_t rc = link.Run(burst)) {
            return rc;
        }
        return Poll(link);
    }

    std::uint32_t Poll(BurstLink& link) {
        const auto start = std::chrono::steady_clock::now();
        const auto bound = std::chrono::milliseconds(engine.flashBusyTimeoutMs);
        BridgeBurst read(port);
        read.Read(&status, 1);
        while (!Ready()) {
            if (std::chrono::steady_clock::now() - start > bound) {
                return engine.EngineFailure(result::kFlashStayedBusy);
            }
            engine.ProcessEvents();
            if (std::uint32_t rc = link.Run(read)) {
                return rc;
            }
        }
        return 0;
    }

    std::uint32_t CloseStatusFrame() {
        if (!statusFrameOpen) {
            return 0;
        }
        BridgeBurst burst(port);
        burst.DeselectChip();
        statusFrameOpen = false;
        return Run(burst);
    }

    spartanConfig& engine;
    const std::uint8_t port;
    const FlashMethod method;
    const FlashIdentity& chip;
    LockstepLink lockstep;
    PipelinedLink pipelined;
    bool statusFrameOpen = false;
    std::uint8_t status = 0;
    std::size_t statusFrameFill = kStatusFrameFill;
};

std::uint32_t FastConfigureBoard(spartanConfig& engine, std::uint8_t port, FlashMethod method) {
    const FlashIdentity* chip = nullptr;
    if (std::uint32_t rc = FastFlashJob::Prepare(engine, port, chip)) {
        return rc;
    }
    if (std::uint32_t rc = engine.CheckImageFitsChip(*chip)) {
        return rc; // before anything is erased, as ConfigureBoard does
    }
    if (chip->HasPageModes()) {
        const FlashStatus status = engine.ReadFlashStatus(port, *chip);
        if (status.result != 0) {
            return status.result;
        }
        if (!status.powerOfTwoPages.value_or(false)) {
            return engine.ConfigureBoard(port); // switches the page size, asks for a power cycle
        }
    }
    const auto length = static_cast<std::uint32_t>(std::max(engine.fileLength, 0));
    FastFlashJob job(engine, port, method, *chip);
    if (std::uint32_t rc = job.SetUpBus()) {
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

std::uint32_t FastVerifyConfiguration(spartanConfig& engine, std::uint8_t port,
                                      FlashMethod method) {
    const FlashIdentity* chip = nullptr;
    if (std::uint32_t rc = FastFlashJob::Prepare(engine, port, chip)) {
        return rc;
    }
    const auto length = static_cast<std::uint32_t>(std::max(engine.fileLength, 0));
    FastFlashJob job(engine, port, method, *chip);
    if (std::uint32_t rc = job.SetUpBus()) {
        return rc;
    }
    if (std::uint32_t rc = job.ReadBack(engine.readBuffer.get(), length)) {
        return rc;
    }
    if (std::uint32_t rc = engine.CompareReadBack(length)) {
        return rc;
    }
    return job.Finish();
}

std::uint32_t FastReadFlash(spartanConfig& engine, std::uint8_t port, FlashMethod method,
                            const FlashIdentity& chip, std::uint8_t* destination,
                            std::uint32_t length) {
    FastFlashJob job(engine, port, method, chip);
    if (std::uint32_t rc = job.SetUpBus()) {
        return rc;
    }
    if (std::uint32_t rc = job.ReadBack(destination, length)) {
        return rc;
    }
    job.Idle();
    return 0;
}

std::uint32_t ProgramByMethod(spartanConfig& engine, std::uint8_t port, FlashMethod method) {
    return method == FlashMethod::Standard ? engine.ConfigureBoard(port)
                                           : FastConfigureBoard(engine, port, method);
}

std::uint32_t VerifyByMethod(spartanConfig& engine, std::uint8_t port, FlashMethod method) {
    return method == FlashMethod::Standard ? engine.VerifyConfiguration(port)
                                           : FastVerifyConfiguration(engine, port, method);
}
