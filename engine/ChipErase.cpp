// erase --all: the whole chip erased by its bulk erase or unit by unit, as its row says, each
// wait bounded by the datasheet's longest time for that erase, then read back and checked.
#include "BurstRunner.h"
#include "spartanConfig.h"

#include <algorithm>

std::uint32_t spartanConfig::EraseWholeChip(std::uint8_t port, const FlashIdentity& chip) {
    // Cleared first, so a mismatch from an earlier call is never reported for this erase.
    firstMismatch.reset();
    const bool bulk = chip.wholeChipErase == WholeChipErase::BulkErase;
    const std::uint32_t unit = chip.EraseUnit();
    // Bulk erase is one command for the whole chip; otherwise there is one command per erase unit.
    // For example, a 4 MiB chip with 64 KiB units gives 64 commands.
    const std::uint32_t commands = bulk ? 1 : chip.size / unit;
    BurstRunner runner(link, port, StatusRegisterOf(chip),
                       bulk ? chip.bulkEraseMaxMs : chip.unitEraseMaxMs);
    if (std::uint32_t rc = runner.TakeBus()) {
        return rc;
    }
    const FlashCommands& flash = runner.Flash();
    EnterStage(FlashStage::Erasing,
               chip.IsDataFlash() ? ProgressUnit::Blocks : ProgressUnit::Sectors);
    AddLog(L"Erasing the whole flash");
    SetProgressRange(static_cast<std::int32_t>(commands));
    for (std::uint32_t index = 0; index < commands; ++index) {
        // Each erase has its own RunAndWait, so the chip finishes one unit before the next starts.
        // DataFlash takes a block erase alone; other chips get write enable in its own frame
        // first.
        const std::uint32_t rc = runner.RunAndWait([&](BridgeBurst& burst) {
            if (chip.IsDataFlash()) {
                flash.BlockErase(burst, index * unit);
            } else {
                flash.WriteEnable(burst);
                flash.Close(burst);
                if (bulk) {
                    flash.BulkErase(burst);
                } else {
                    flash.SectorErase(burst, index * unit, AddressForm::OneWrite);
                }
            }
            flash.Close(burst);
        });
        if (rc != 0) {
            return rc;
        }
        SetProgress(static_cast<std::int32_t>(index + 1));
        ProcessEvents();
    }
    EnterStage(FlashStage::Verifying);
    SetProgressRange(static_cast<std::int32_t>(chip.size));
    const std::uint32_t read =
        runner.Read(0, {readBuffer.get(), chip.size}, [this](std::uint32_t done) {
            SetProgress(static_cast<std::int32_t>(done));
            ProcessEvents();
        });
    if (read != 0) {
        return read;
    }
    // Closes any status frame the read-back left open before the buffer is checked.
    if (std::uint32_t rc = runner.CloseStatusFrame()) {
        return rc;
    }
    const std::uint8_t* begin = readBuffer.get();
    const std::uint8_t* end = begin + chip.size;
    // Erased flash reads 0xFF. The first other byte is reported with its offset, 0xFF expected,
    // and the value found.
    const std::uint8_t* left = std::find_if(begin, end, [](std::uint8_t b) { return b != 0xFF; });
    if (left != end) {
        firstMismatch = FlashMismatch{static_cast<std::uint32_t>(left - begin), 0xFF, *left};
        return EngineFailure(result::kFileGreater);
    }
    EnterStage(FlashStage::Idle);
    return 0;
}
