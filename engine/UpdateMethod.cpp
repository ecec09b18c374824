// The fast method on the engine: --fast's programming by the update procedure (UpdateJob.h),
// its verification, and its read, all through one runner (BurstRunner.h) and its read-back.
#include "BurstRunner.h"
#include "UpdateJob.h"

#include <algorithm>

// Holds the FPGA in restart, opens the SPI unit and identifies the chip, as ConfigureBoard
// begins.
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
    return 0;
}

// In place of ConfigureBoard: the same contract (0 done; a transport result, 31, 13 for a chip
// outside the table, kFlashStayedBusy). A DataFlash still in its standard page mode gets the
// standard path, which switches it and asks for a power cycle.
std::uint32_t spartanConfig::FastProgram(std::uint8_t port, bool refuseLargerThanChip,
                                         const BackupSink& backup, bool refuseOtherPart) {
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
    BurstRunner runner(link, port, StatusRegisterOf(*chip), flashBusyTimeoutMs);
    if (std::uint32_t rc = runner.TakeBus()) {
        return rc;
    }
    UpdateJob job(*this, runner, *chip);
    std::vector<FlashRegion> images;
    for (const FlashRange& range : LoadedRanges()) {
        images.push_back({range.address, {fileBuffer.get() + range.address, range.size}});
    }
    const UpdateResult found =
        job.Run({images, {readBuffer.get(), kBufferSize}, backup, refuseOtherPart});
    lastUpdate = found.update;
    backupFailed = found.backupFailed;
    partChange = found.partChange;
    if (found.mismatch) {
        firstMismatch = found.mismatch;
    }
    if (found.result != 0) {
        return found.result;
    }
    imageRegionRead = true;
    if (std::uint32_t rc = ReleaseFlashBus(port)) {
        return rc;
    }
    EnterStage(FlashStage::Idle);
    return 0;
}

// In place of VerifyConfiguration: the update read back every byte of the image region since
// it last wrote it, so this only compares.
std::uint32_t spartanConfig::FastVerify(std::uint8_t port) {
    if (!imageRegionRead) {
        const FlashIdentity* chip = nullptr;
        if (std::uint32_t rc = PrepareFastJob(port, chip, false)) {
            return rc;
        }
        if (std::uint32_t rc = ReadRanges(port, FlashMethod::Fast, *chip, LoadedRanges())) {
            return rc;
        }
        if (std::uint32_t rc = ReleaseFlashBus(port)) {
            return rc;
        }
    }
    EnterStage(FlashStage::Verifying);
    if (std::uint32_t rc = CompareLoadedRanges()) {
        return rc;
    }
    EnterStage(FlashStage::Idle);
    return 0;
}

std::uint32_t spartanConfig::ReadRanges(std::uint8_t port, FlashMethod method,
                                        const FlashIdentity& chip,
                                        std::span<const FlashRange> ranges) {
    for (const FlashRange& range : ranges) {
        if (std::uint32_t rc = ReadFlash(port, method, chip, range.size, range.address)) {
            return rc;
        }
    }
    return 0;
}

std::uint32_t spartanConfig::ReadFlash(std::uint8_t port, FlashMethod method,
                                       const FlashIdentity& chip, std::uint32_t length,
                                       std::uint32_t address) {
    address = std::min(address, kBufferSize);
    length = std::min(length, kBufferSize - address);
    if (method == FlashMethod::Standard && address == 0) {
        return FlashRead(port, readBuffer.get(), static_cast<std::int32_t>(length));
    }
    BurstRunner runner(link, port, StatusRegisterOf(chip), flashBusyTimeoutMs);
    if (std::uint32_t rc = runner.TakeBus()) {
        return rc;
    }
    EnterStage(FlashStage::Reading);
    SetProgressRange(static_cast<std::int32_t>(length));
    const std::uint32_t rc =
        runner.Read(address, {readBuffer.get() + address, length}, [this](std::uint32_t done) {
            SetProgress(static_cast<std::int32_t>(done));
            ProcessEvents();
        });
    if (rc != 0) {
        return rc;
    }
    EnterStage(FlashStage::Idle);
    return 0;
}
