// The update procedure's plan and flow: the covered units read first, the changed ones written
// (NorUpdate.cpp, DataFlashUpdate.cpp) and read back. The design is in UpdateJob.h.
#include "UpdateJob.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>

// Erased flash reads 0xFF; an empty span also counts as all erased.
bool spartanConfig::UpdateJob::AllErased(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// The order is: plan, read, the optional part check, the optional backup, compare, write, read
// back, then close the status frame. Each failure returns found with its result and whatever it
// has gathered so far.
UpdateResult spartanConfig::UpdateJob::Run(const UpdateRequest& request) {
    UpdateResult found;
    flash = request.flash;
    Plan(request.images);
    // With a backup, everything from address 0 to the last covered unit is read: the backup is
    // then a plain image of the flash's beginning.
    std::vector<std::uint32_t> toRead = units;
    if (request.backup && !units.empty()) {
        // For example, covered units {3, 5} with a backup become {0, 1, 2, 3, 4, 5}, which Runs
        // turns into one read of six units from address 0.
        toRead.resize(units.back() + 1);
        std::iota(toRead.begin(), toRead.end(), 0u);
    }
    found.read = Runs(toRead);
    reports.EnterStage(FlashStage::Reading);
    reports.AddLog(L"Reading the flash the image covers");
    // Progress is counted in bytes: units times unit size.
    reports.SetProgressRange(static_cast<std::int32_t>(toRead.size() * unit));
    if ((found.result = ReadRuns(found.read, 0)) != 0) {
        return found;
    }
    // The part check runs only on request and only after the read; a set partChange fails the run.
    if (request.refuseOtherPart && (found.partChange = CheckPart())) {
        found.result = reports.EngineFailure(result::kOtherPart);
        return found;
    }
    if (request.backup) {
        // end is the address just past the last covered unit, or 0 when there are no units, which
        // hands the backup sink an empty span.
        const std::uint32_t end = units.empty() ? 0 : UnitAddress(units.back() + 1);
        // A nonzero result from the sink is recorded as a system failure and stops the run before
        // anything is written.
        if (std::uint32_t rc = request.backup(flash.first(end))) {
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

// The units the images touch, and what they must hold: the images over what the flash holds
// (filled in once read). Each image is cut where the chip ends.
void spartanConfig::UpdateJob::Plan(std::span<const FlashRegion> images) {
    units.clear();
    std::uint32_t last = 0;
    for (const FlashRegion& image : images) {
        const auto end =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(image.End(), chip.size));
        const auto start = static_cast<std::uint32_t>(std::min<std::uint64_t>(image.address, end));
        // This covers the units from start / unit up to the one holding end - 1. With 65536-byte
        // units and an image from 0x10000 to 0x28000, that is indices 1 and 2. An empty image, or
        // one starting past the chip, adds none because end > start fails.
        for (std::uint32_t index = start / unit; end > start && index < (end + unit - 1) / unit;
             ++index) {
            units.push_back(index);
        }
        last = std::max(last, end);
    }
    // The units are sorted and duplicates removed, as the binary search in Covered and the run
    // detection in Runs need; overlapping images share units.
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    // wanted spans whole units up to the furthest image end and starts as 0xFF: an end of 0x28000
    // with 65536-byte units gives 0x30000 bytes.
    wanted.assign((last + unit - 1) / unit * unit, 0xFF);
    planned = images;
}

bool spartanConfig::UpdateJob::Covered(std::uint32_t index) const {
    return std::binary_search(units.begin(), units.end(), index);
}

std::vector<FlashRange> spartanConfig::UpdateJob::Runs(std::span<const std::uint32_t> list) const {
    std::vector<FlashRange> runs;
    // This expects ascending indices: {1, 2, 3, 7} gives a run of 3 units at UnitAddress(1) and a
    // run of 1 unit at UnitAddress(7).
    for (std::size_t first = 0; first < list.size();) {
        std::size_t end = first + 1;
        while (end < list.size() && list[end] == list[end - 1] + 1) {
            ++end;
        }
        runs.push_back({UnitAddress(list[first]), static_cast<std::uint32_t>(end - first) * unit});
        first = end;
    }
    return runs;
}

std::span<const std::uint8_t> spartanConfig::UpdateJob::Now(std::uint32_t index) const {
    // These are the bytes the read left in the flash buffer for that unit.
    return flash.subspan(UnitAddress(index), unit);
}

std::span<const std::uint8_t> spartanConfig::UpdateJob::Wanted(std::uint32_t index) const {
    return std::span<const std::uint8_t>(wanted).subspan(UnitAddress(index), unit);
}

bool spartanConfig::UpdateJob::UnitHoldsWanted(std::uint32_t index) const {
    const auto now = Now(index);
    const auto want = Wanted(index);
    // Both spans are one unit long, so equal compares the whole unit.
    return std::equal(want.begin(), want.end(), now.begin());
}

std::uint32_t spartanConfig::UpdateJob::ReadUnits(std::uint32_t first, std::uint32_t count,
                                                  std::uint32_t progressBase, bool single) {
    // The read goes straight into the flash buffer at the units' own addresses; the callback adds
    // the bytes done so far to progressBase.
    return runner.Read(
        UnitAddress(first), flash.subspan(UnitAddress(first), count * unit),
        [&](std::uint32_t done) { Progress(progressBase + done); }, single);
}

// Each run is one read, ending in a wait for its last answer.
std::uint32_t spartanConfig::UpdateJob::ReadRuns(std::span<const FlashRange> runs,
                                                 std::uint32_t progressBase, bool single) {
    for (const FlashRange& run : runs) {
        if (std::uint32_t rc =
                ReadUnits(run.address / unit, run.size / unit, progressBase, single)) {
            return rc;
        }
        // The base moves on by each run's bytes, so progress keeps rising across runs.
        progressBase += run.size;
    }
    return 0;
}

// What the covered units must hold: the images, and around them the bytes read; then which
// units differ.
void spartanConfig::UpdateJob::FindChangedUnits(UpdateResult& found) {
    // First, each covered unit's wanted bytes become what was read, so bytes outside every image
    // keep their value. Then the images are laid over them, later images over earlier ones where
    // they overlap.
    for (std::uint32_t index : units) {
        const auto now = Now(index);
        std::copy(now.begin(), now.end(), wanted.begin() + UnitAddress(index));
    }
    for (const FlashRegion& image : planned) {
        // This clips to wanted, whose size already follows the chip-clipped ends; an image
        // starting at or past that end copies nothing.
        const auto end = std::min<std::uint64_t>(image.End(), wanted.size());
        if (image.address < end) {
            std::copy_n(image.bytes.begin(), end - image.address,
                        wanted.begin() + static_cast<std::ptrdiff_t>(image.address));
        }
    }
    changed.clear();
    // changed keeps the sorted order of units.
    std::copy_if(units.begin(), units.end(), std::back_inserter(changed),
                 [&](std::uint32_t index) { return !UnitHoldsWanted(index); });
    const auto covered = static_cast<std::uint32_t>(units.size());
    found.update = FlashUpdate{static_cast<std::uint32_t>(changed.size()), covered, nor};
    // Units are counted as sectors for serial NOR and as pages for DataFlash.
    const std::wstring counted = std::to_wstring(changed.size()) + L" of " +
                                 std::to_wstring(covered) + (nor ? L" sectors" : L" pages");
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
        // The DataFlash progress range counts the pages the plan programs across all its steps.
        const std::vector<BlockStep> plan = PlanDataFlashPages();
        std::size_t programs = 0;
        for (const BlockStep& step : plan) {
            programs += step.pages.size();
        }
        reports.SetProgressRange(static_cast<std::int32_t>(programs * unit));
        return WriteDataFlashPages(plan);
    }
    reports.SetProgressRange(static_cast<std::int32_t>(changed.size() * unit));
    // For serial NOR, each changed sector is written in order with a progress offset of i * unit
    // bytes; the first failure stops the rest.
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
    if (std::uint32_t rc = ReadRuns(Runs(written), 0)) {
        return rc;
    }
    std::vector<std::uint32_t> wrong;
    // After the read back, wrong lists the written units whose bytes still differ from wanted.
    std::copy_if(written.begin(), written.end(), std::back_inserter(wrong),
                 [&](std::uint32_t index) { return !UnitHoldsWanted(index); });
    if (wrong.empty()) {
        return 0;
    }
    reports.AddLog(std::to_wstring(wrong.size()) + L" written " + (nor ? L"sectors" : L"pages") +
                   L" read back wrong, writing them again");
    for (std::uint32_t index : wrong) {
        // Each wrong unit is rewritten, with both flags set for serial NOR or as a one-page
        // program with the flag set for DataFlash, and then read back alone.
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
    // Every covered unit as read against what it must hold.
    for (std::uint32_t index : units) {
        const auto want = Wanted(index);
        const auto [wantAt, gotAt] = std::mismatch(want.begin(), want.end(), Now(index).begin());
        if (wantAt != want.end()) {
            found.mismatch = FlashMismatch{UnitAddress(index) +
                                               static_cast<std::uint32_t>(wantAt - want.begin()),
                                           *wantAt, *gotAt};
            // Only the first differing byte is reported: a wanted 0xA5 against a read 0xA4 gives
            // kFileGreater, and the reverse gives kFileSmaller.
            return reports.EngineFailure(*wantAt > *gotAt ? result::kFileGreater
                                                          : result::kFileSmaller);
        }
    }
    return 0;
}

void spartanConfig::UpdateJob::Progress(std::size_t done) {
    // Events are processed after each progress update.
    reports.SetProgress(static_cast<std::int32_t>(done));
    reports.ProcessEvents();
}
