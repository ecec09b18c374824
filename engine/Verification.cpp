// Reading the flash back from address 0 and comparing it with the loaded file.
#include "BridgePacket.h"
#include "FlashCommands.h"
#include "FlashIdentity.h"
#include "spartanConfig.h"

#include <algorithm>

using namespace bridge;

std::uint32_t spartanConfig::FlashRead(std::uint8_t port, std::uint8_t* destination,
                                       std::int32_t length) {
    EnterStage(FlashStage::Reading);
    const std::uint32_t rc = ReadFromAddressZero(port, destination, length, true);
    if (rc == 0) {
        EnterStage(FlashStage::Idle);
    }
    return rc;
}

// One read-array command from address 0, read in pieces of 32 bytes inside a single chip-select
// frame so that the chip delivers consecutive bytes.
std::uint32_t spartanConfig::ReadFromAddressZero(std::uint8_t port, std::uint8_t* destination,
                                                 std::int32_t length, bool reportProgress) {
    // Hold the FPGA in restart and drive chip select and the SPI output lines.
    if (std::uint32_t rc = SPISetIODirection(kFpgaRestartPort, kFpgaRestartPin, kDrivenOutput)) {
        return rc;
    }
    if (std::uint32_t rc = SPISetIOValue(kFpgaRestartPort, kFpgaRestartPin, kLow)) {
        return rc;
    }
    for (std::uint8_t pin : {kChipSelectPin, std::uint8_t{3}, std::uint8_t{0}}) {
        if (std::uint32_t rc = SPISetIODirection(port, pin, kDrivenOutput)) {
            return rc;
        }
    }
    BridgeBurst command(port);
    FlashCommands(port, FrameShape::Standard).ReadArray(command, 0);
    if (std::uint32_t rc = Run(command)) {
        return rc;
    }
    if (reportProgress) {
        SetProgressRange(length);
    }
    for (std::int32_t offset = 0; offset < length; offset += kMaxReadCount) {
        const auto piece =
            static_cast<std::uint8_t>(std::min<std::int32_t>(length - offset, kMaxReadCount));
        if (std::uint32_t rc = SPIRead(port, destination + offset, piece)) {
            return rc;
        }
        if (reportProgress) {
            SetProgress(offset + kMaxReadCount); // whole pieces: may pass the range by 31
            ProcessEvents();
        }
    }
    return FlashDeselect(port);
}

// 0 when the flash holds the file; 1 or 0xFFFFFFFF when the first difference has the file's
// byte greater or smaller; the read's own result when the read-back failed, since what
// readBuffer holds then proves nothing.
std::uint32_t spartanConfig::VerifyConfiguration(std::uint8_t port) {
    firstMismatch.reset();
    const FlashIdentity* family = FindFlashFamily(flashFamily);
    if (family == nullptr) {
        return EngineFailure(result::kFlashUnsupported);
    }
    EnterStage(FlashStage::Verifying);
    // The whole-chip procedure's read-back reports no progress.
    const bool reportProgress = family->procedure != StandardProcedure::NorWholeChip;
    if (std::uint32_t rc = ReadFromAddressZero(port, readBuffer.get(), fileLength, reportProgress)) {
        return rc;
    }
    if (std::uint32_t rc = CompareReadBack(static_cast<std::uint32_t>(fileLength))) {
        return rc;
    }
    EnterStage(FlashStage::Idle);
    return 0;
}

std::uint32_t spartanConfig::CompareReadBack(std::uint32_t length) {
    firstMismatch.reset();
    length = std::min(length, kBufferSize);
    const std::uint8_t* file = fileBuffer.get();
    const std::uint8_t* flash = readBuffer.get();
    const auto [fileAt, flashAt] = std::mismatch(file, file + length, flash);
    if (fileAt == file + length) {
        return 0;
    }
    firstMismatch = FlashMismatch{static_cast<std::uint32_t>(fileAt - file), *fileAt, *flashAt};
    return EngineFailure(*fileAt > *flashAt ? result::kFileGreater : result::kFileSmaller);
}

std::uint32_t spartanConfig::CompareLoadedRanges() {
    firstMismatch.reset();
    for (const FlashRange& range : LoadedRanges()) {
        const std::uint8_t* file = fileBuffer.get() + range.address;
        const std::uint8_t* flash = readBuffer.get() + range.address;
        const auto [fileAt, flashAt] = std::mismatch(file, file + range.size, flash);
        if (fileAt != file + range.size) {
            firstMismatch = FlashMismatch{range.address + static_cast<std::uint32_t>(fileAt - file),
                                          *fileAt, *flashAt};
            return EngineFailure(*fileAt > *flashAt ? result::kFileGreater : result::kFileSmaller);
        }
    }
    return 0;
}
