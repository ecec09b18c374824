// ConfigureBoard: hold the FPGA in restart, identify the flash, then erase and program it by the
// Parts' procedure its row names, and release the flash bus.
#include "FlashIdentity.h"
#include "spartanConfig.h"

// This is the window's path: the standard procedure with the size check off, so an oversized image
// is not refused here.
std::uint32_t spartanConfig::ConfigureBoard(std::uint8_t port) {
    return StandardProgram(port, false);
}

std::uint32_t spartanConfig::ProgramFlash(std::uint8_t port, FlashMethod method,
                                          bool refuseLargerThanChip, const BackupSink& backup,
                                          bool refuseOtherPart) {
    // These outcome fields are cleared for both methods before dispatch; StandardProgram
    // separately clears the identification and the page-size flag.
    imageRegionRead = false;
    lastUpdate.reset();
    backupFailed = false;
    partChange.reset();
    firstMismatch.reset();
    return method == FlashMethod::Standard
               ? StandardProgram(port, refuseLargerThanChip)
               : FastProgram(port, refuseLargerThanChip, backup, refuseOtherPart);
}

std::uint32_t spartanConfig::StandardProgram(std::uint8_t port, bool refuseLargerThanChip) {
    pageSizeJustSwitched = false;
    lastIdentification.reset();
    // The steps run in order and the first nonzero result is returned at once: the FPGA is held in
    // restart, SPI is opened, then the flash is identified.
    if (std::uint32_t rc = HoldFpgaInRestart(port).result) {
        return rc;
    }
    if (std::uint32_t rc = SPIOpen(port)) {
        return rc;
    }
    EnterStage(FlashStage::Identifying);
    const FlashIdentification identification = IdentifyFlash(port);
    flashId = identification.identity; // 0 when the read failed, which no chip of the table has
    const FlashIdentity* chip = identification.chip;
    // An identity outside the table, including the 0 left by a failed read, ends the run as
    // unsupported.
    if (chip == nullptr) {
        return EngineFailure(result::kFlashUnsupported);
    }
    if (std::uint32_t rc = CheckImageFitsChip(*chip, refuseLargerThanChip)) {
        return rc;
    }
    flashFamily = chip->family;
    // The programmed length comes from fileLength, while CheckImageFitsChip tests imageLength.
    const auto length = static_cast<std::uint32_t>(fileLength);

    switch (chip->procedure) {
    // A write enable comes before the erase and another before programming. Pages are then
    // programmed from address 0 over the file's length.
    case StandardProcedure::NorWholeChip:
        EnterStage(FlashStage::Erasing);
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        if (std::uint32_t rc = FlashEraseTwoSectors(port)) {
            return rc;
        }
        EnterStage(FlashStage::Programming);
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        if (std::uint32_t rc = ProgramNorPages(port, fileBuffer.get(), 0, length, *chip)) {
            return rc;
        }
        break;
    case StandardProcedure::DataFlash:
        // The row's geometry is stored in the engine's members before ProgramDataFlash runs, which
        // is passed only the port.
        eraseBlockCount = chip->eraseBlockCount;
        pageSize = chip->pageSize;
        eraseBlockSize = chip->eraseBlockSize;
        ProgramDataFlash(port);
        break;
    case StandardProcedure::NorByLength:
        if (std::uint32_t rc = FlashWriteEnable(port)) {
            return rc;
        }
        // Only the sectors up to the file's length are erased, with progress counted in addresses.
        EnterStage(FlashStage::Erasing, ProgressUnit::Addresses);
        AddLog(L"Erasing flash sectors");
        if (std::uint32_t rc = FlashEraseRange(port, length)) {
            return rc;
        }
        EnterStage(FlashStage::Programming);
        AddLog(L"Programming flash");
        if (std::uint32_t rc = ProgramNorPages(port, fileBuffer.get(), 0, length, *chip)) {
            return rc;
        }
        break;
    }
    if (std::uint32_t rc = ReleaseFlashBus(port)) {
        return rc;
    }
    EnterStage(FlashStage::Idle);
    return 0;
}

// The one check of an image against the chip: an image larger than the chip would wrap round
// inside it and overwrite its own beginning.
std::uint32_t spartanConfig::CheckImageFitsChip(const FlashIdentity& chip,
                                                bool refuseLargerThanChip) {
    // This returns 0 whenever refusal is off. Otherwise an image of exactly chip.size bytes passes
    // and one byte more fails, as 2097153 bytes for a 2097152-byte chip.
    if (!refuseLargerThanChip || ImageFitsChip(imageLength, chip)) {
        return 0;
    }
    AddLog(L"Image larger than the flash chip...");
    return EngineFailure(result::kImageLargerThanChip);
}

// Standard verifies through VerifyConfiguration, any other method through FastVerify.
std::uint32_t spartanConfig::VerifyFlash(std::uint8_t port, FlashMethod method) {
    return method == FlashMethod::Standard ? VerifyConfiguration(port) : FastVerify(port);
}
