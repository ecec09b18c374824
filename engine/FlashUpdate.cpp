// The update procedure's plan and flow: the covered units read first, the changed ones written
// (NorUpdate.cpp, DataFlashUpdate.cpp) and read back. The design is in UpdateJob.h.
#include "UpdateJob.h"

#include <algorithm>
#include <iterator>
#include <string>

bool spartanConfig::UpdateJob::AllErased(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

UpdateResult spartanConfig::UpdateJob::Run(const UpdateRequest& request) {
    UpdateResult found;
    flash = request.flash;
    Plan(request.image);
    const std::uint32_t covered = (endUnit - firstUnit) * unit;
    reports.EnterStage(FlashStage::Reading);
    reports.AddLog(L"Reading the flash the image covers");
    reports.SetProgressRange(static_cast<std::int32_t>(covered));
    if ((found.result = ReadUnits(firstUnit, endUnit - firstUnit, 0)) != 0) {
        return found;
    }
    if (request.refuseOtherPart && (found.partChange = CheckPart())) {
        found.result = reports.EngineFailure(result::kOtherPart);
        return found;
    }
    if (request.backup) {
        if (std::uint32_t rc = request.backup(flash.subspan(UnitAddress(firstUnit), covered))) {
            found.backupFailed = true;
            found.result = reports.NoteFailure(ResultSource::System, rc);
            return found;
        }
    }
    FindChangedUnits(found);
    if ((found.result = WriteChangedUnits()) != 0) {
        return found;
    }
    if ((found.result = ReadBackWrittenUnits(found)) != 0) {
        return found;
    }
    found.result = runner.CloseStatusFrame();
    return found;
}

// The units the image touches; the image is cut where the chip ends.
void spartanConfig::UpdateJob::Plan(const FlashRegion& region) {
    const auto end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{region.address} + region.bytes.size(), chip.size));
    const std::uint32_t start = std::min(region.address, end);
    image = {start, region.bytes.first(end - start)};
    firstUnit = start / unit;
    endUnit = end > start ? (end + unit - 1) / unit : firstUnit;
}

std::span<const std::uint8_t> spartanConfig::UpdateJob::Now(std::uint32_t index) const {
    return flash.subspan(UnitAddress(index), unit);
}

std::span<const std::uint8_t> spartanConfig::UpdateJob::Wanted(std::uint32_t index) const {
    return std::span<const std::uint8_t>(wanted).subspan(UnitAddress(index - firstUnit), unit);
}

bool spartanConfig::UpdateJob::UnitHoldsWanted(std::uint32_t index) const {
    const auto now = Now(index);
    const auto want = Wanted(index);
    return std::equal(want.begin(), want.end(), now.begin());
}

std::uint32_t spartanConfig::UpdateJob::ReadUnits(std::uint32_t first, std::uint32_t count,
                                                  std::uint32_t progressBase, bool single) {
    return runner.Read(
        UnitAddress(first), flash.subspan(UnitAddress(first), count * unit),
        [&](std::uint32_t done) { Progress(progressBase + done); }, single);
}

// What the covered units must hold: the image, and around it the bytes read; then which units
// differ.
void spartanConfig::UpdateJob::FindChangedUnits(UpdateResult& found) {
    const std::uint32_t base = UnitAddress(firstUnit);
    wanted.assign(flash.begin() + base, flash.begin() + UnitAddress(endUnit));
    std::copy(image.bytes.begin(), image.bytes.end(), wanted.begin() + (image.address - base));
    changed.clear();
    for (std::uint32_t index = firstUnit; index < endUnit; ++index) {
        if (!UnitHoldsWanted(index)) {
            changed.push_back(index);
        }
    }
    const std::uint32_t units = endUnit - firstUnit;
    found.update = FlashUpdate{static_cast<std::uint32_t>(changed.size()), units, nor};
    const std::wstring counted = std::to_wstring(changed.size()) + L" of " +
                                 std::to_wstring(units) + (nor ? L" sectors" : L" pages");
    reports.AddLog(changed.empty() ? L"Already on the board: " + counted + L" changed"
                                   : counted + L" differ from the image");
}

std::uint32_t spartanConfig::UpdateJob::WriteChangedUnits() {
    if (changed.empty()) {
        return 0;
    }
    reports.EnterStage(FlashStage::Programming);
    reports.AddLog(nor ? L"Programming flash" : L"Programming onboard flash...");
    if (!nor) {
        const std::vector<BlockStep> plan = PlanDataFlashPages();
        std::size_t programs = 0;
        for (const BlockStep& step : plan) {
            programs += step.pages.size();
        }
        reports.SetProgressRange(static_cast<std::int32_t>(programs * unit));
        return WriteDataFlashPages(plan);
    }
    reports.SetProgressRange(static_cast<std::int32_t>(changed.size() * unit));
    written = changed;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (std::uint32_t rc = WriteNorSector(changed[i], false, false, i * unit)) {
            return rc;
        }
    }
    return 0;
}

std::uint32_t spartanConfig::UpdateJob::ReadBackWrittenUnits(UpdateResult& found) {
    if (written.empty()) {
        return 0;
    }
    reports.EnterStage(FlashStage::Verifying);
    reports.SetProgressRange(static_cast<std::int32_t>(written.size() * unit));
    // Runs of neighbouring units are read in one go: each read ends in a wait for its last
    // answer.
    std::uint32_t progress = 0;
    for (std::size_t first = 0; first < written.size();) {
        std::size_t end = first + 1;
        while (end < written.size() && written[end] == written[end - 1] + 1) {
            ++end;
        }
        const auto count = static_cast<std::uint32_t>(end - first);
        if (std::uint32_t rc = ReadUnits(written[first], count, progress)) {
            return rc;
        }
        progress += count * unit;
        first = end;
    }
    std::vector<std::uint32_t> wrong;
    std::copy_if(written.begin(), written.end(), std::back_inserter(wrong),
                 [&](std::uint32_t index) { return !UnitHoldsWanted(index); });
    if (wrong.empty()) {
        return 0;
    }
    reports.AddLog(std::to_wstring(wrong.size()) + L" written " + (nor ? L"sectors" : L"pages") +
                   L" read back wrong, writing them again");
    for (std::uint32_t index : wrong) {
        const std::uint32_t rc =
            nor ? WriteNorSector(index, true, true)
                : ProgramDataFlashPages(std::vector<std::uint32_t>{index}, true);
        if (rc != 0) {
            return rc;
        }
        if (std::uint32_t read = ReadUnits(index, 1, 0, true)) {
            return read;
        }
    }
    // The whole covered region as read against what it must hold.
    const std::uint8_t* now = flash.data() + UnitAddress(firstUnit);
    const auto [want, got] = std::mismatch(wanted.begin(), wanted.end(), now);
    if (want == wanted.end()) {
        return 0;
    }
    found.mismatch = FlashMismatch{
        UnitAddress(firstUnit) + static_cast<std::uint32_t>(want - wanted.begin()), *want, *got};
    return reports.EngineFailure(*want > *got ? result::kFileGreater : result::kFileSmaller);
}

void spartanConfig::UpdateJob::Progress(std::size_t done) {
    reports.SetProgress(static_cast<std::int32_t>(done));
    reports.ProcessEvents();
}
