// The pipelined method's programming ("--fast"): the covered units read first, the changed
// ones written (NorUpdate.cpp, DataFlashUpdate.cpp) and read back, and the bursts' failures
// handled. The design is in UpdateJob.h.
#include "UpdateJob.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// Reads go in frames of this many bytes, and bursts of several frames: the link waits for a
// burst's last answer before the next burst begins, about a USB frame's time, so the bursts are
// long; a failed one is read again on its own.
constexpr std::uint32_t kReadPiece = 4096;
constexpr std::uint32_t kReadBurst = 16 * kReadPiece;

} // namespace

bool spartanConfig::UpdateJob::AllErased(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::uint32_t spartanConfig::UpdateJob::Run() {
    if (std::uint32_t rc = engine.TakeFlashBus(port)) {
        return rc;
    }
    if (std::uint32_t rc = ReadCovered()) {
        return rc;
    }
    if (engine.backupSink) {
        if (std::uint32_t rc = engine.backupSink({engine.readBuffer.get(), covered})) {
            engine.backupFailed = true;
            return engine.NoteFailure(ResultSource::System, rc);
        }
    }
    FindChangedUnits();
    if (std::uint32_t rc = WriteChangedUnits()) {
        return rc;
    }
    if (std::uint32_t rc = ReadBackChangedUnits()) {
        return rc;
    }
    return Finish();
}

std::uint32_t spartanConfig::UpdateJob::ReadCovered() {
    engine.EnterStage(FlashStage::Reading);
    engine.AddLog(L"Reading the flash the image covers");
    engine.SetProgressRange(static_cast<std::int32_t>(covered));
    return ReadRange(0, covered, 0);
}

// [address, address + count) of the flash into readBuffer at the same offset, pipelined;
// a burst that fails is read again in lockstep. progressBase: progress before it.
std::uint32_t spartanConfig::UpdateJob::ReadRange(std::uint32_t address, std::uint32_t count,
                                                  std::uint32_t progressBase, LinkMode mode) {
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t end = std::min(count, done + kReadBurst);
        BridgeBurst burst(port);
        CloseStatusFrame(burst);
        for (std::uint32_t at = done; at < end; at += kReadPiece) {
            commands.ReadArray(burst, address + at);
            burst.Read(engine.readBuffer.get() + address + at, std::min(kReadPiece, end - at));
            commands.Close(burst);
        }
        if (std::uint32_t rc = RunWithFallback(burst, mode)) {
            return rc;
        }
        done = end;
        engine.SetProgress(static_cast<std::int32_t>(progressBase + done));
        engine.ProcessEvents();
    }
    return 0;
}

// What the covered units must hold, and which of them do not.
void spartanConfig::UpdateJob::FindChangedUnits() {
    wanted.assign(engine.readBuffer.get(), engine.readBuffer.get() + covered);
    std::copy_n(engine.fileBuffer.get(), length, wanted.begin());
    changed.clear();
    for (std::uint32_t index = 0; index < units; ++index) {
        if (!std::equal(wanted.begin() + index * unit, wanted.begin() + (index + 1) * unit,
                        engine.readBuffer.get() + index * unit)) {
            changed.push_back(index);
        }
    }
    engine.lastUpdate = FlashUpdate{static_cast<std::uint32_t>(changed.size()), units, nor};
    const std::wstring counted = std::to_wstring(changed.size()) + L" of " +
                                 std::to_wstring(units) + (nor ? L" sectors" : L" pages");
    engine.AddLog(changed.empty() ? L"Already on the board: " + counted + L" changed"
                                  : counted + L" differ from the image");
}

std::uint32_t spartanConfig::UpdateJob::WriteChangedUnits() {
    if (changed.empty()) {
        return 0;
    }
    engine.EnterStage(FlashStage::Programming);
    engine.AddLog(nor ? L"Programming flash" : L"Programming onboard flash...");
    if (!nor) {
        const std::vector<BlockStep> plan = PlanDataFlashPages();
        std::size_t programs = 0;
        for (const BlockStep& step : plan) {
            programs += step.pages.size();
        }
        engine.SetProgressRange(static_cast<std::int32_t>(programs * unit));
        return WriteDataFlashPages(plan);
    }
    engine.SetProgressRange(static_cast<std::int32_t>(changed.size() * unit));
    written = changed;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (std::uint32_t rc = WriteNorSector(changed[i], false, LinkMode::Pipelined, i * unit)) {
            return rc;
        }
    }
    return 0;
}

// Every written unit read back into readBuffer and compared with what it must hold; one
// that differs is written again in lockstep and read again.
std::uint32_t spartanConfig::UpdateJob::ReadBackChangedUnits() {
    if (written.empty()) {
        return 0;
    }
    engine.EnterStage(FlashStage::Verifying);
    engine.SetProgressRange(static_cast<std::int32_t>(written.size() * unit));
    // Runs of neighbouring units are read in one go: each read ends in a wait for its
    // last answer.
    std::uint32_t progress = 0;
    for (std::size_t first = 0; first < written.size();) {
        std::size_t end = first + 1;
        while (end < written.size() && written[end] == written[end - 1] + 1) {
            ++end;
        }
        const auto count = static_cast<std::uint32_t>(end - first) * unit;
        if (std::uint32_t rc = ReadRange(written[first] * unit, count, progress)) {
            return rc;
        }
        progress += count;
        first = end;
    }
    std::vector<std::uint32_t> wrong;
    std::copy_if(written.begin(), written.end(), std::back_inserter(wrong),
                 [&](std::uint32_t index) { return !UnitHoldsWanted(index); });
    if (wrong.empty()) {
        return 0;
    }
    engine.AddLog(std::to_wstring(wrong.size()) + L" written " + (nor ? L"sectors" : L"pages") +
                  L" read back wrong, writing them again");
    for (std::uint32_t index : wrong) {
        const std::uint32_t rc =
            nor ? WriteNorSector(index, true, LinkMode::Lockstep, 0)
                : ProgramDataFlashPages(std::vector<std::uint32_t>{index}, LinkMode::Lockstep);
        if (rc != 0) {
            return rc;
        }
        if (std::uint32_t read = ReadRange(index * unit, unit, 0, LinkMode::Lockstep)) {
            return read;
        }
    }
    return CompareCovered();
}

bool spartanConfig::UpdateJob::UnitHoldsWanted(std::uint32_t index) const {
    return std::equal(wanted.begin() + index * unit, wanted.begin() + (index + 1) * unit,
                      engine.readBuffer.get() + index * unit);
}

// The whole covered region as read against what it must hold: the image, and outside it
// the bytes that were there.
std::uint32_t spartanConfig::UpdateJob::CompareCovered() {
    engine.firstMismatch.reset();
    const std::uint8_t* flash = engine.readBuffer.get();
    const auto [want, got] = std::mismatch(wanted.begin(), wanted.end(), flash);
    if (want == wanted.end()) {
        return 0;
    }
    engine.firstMismatch =
        FlashMismatch{static_cast<std::uint32_t>(want - wanted.begin()), *want, *got};
    return engine.EngineFailure(*want > *got ? result::kFileGreater : result::kFileSmaller);
}

std::uint32_t spartanConfig::UpdateJob::Finish() {
    if (std::uint32_t rc = CloseStatusFrameNow()) {
        return rc;
    }
    engine.imageRegionRead = true;
    return 0;
}

void spartanConfig::UpdateJob::Progress(std::size_t done) {
    engine.SetProgress(static_cast<std::int32_t>(done));
    engine.ProcessEvents();
}

// A burst without a wait; pipelined, a failure is carried out again in lockstep once the
// link is back in step and the chip ready.
std::uint32_t spartanConfig::UpdateJob::RunWithFallback(const BridgeBurst& burst, LinkMode mode) {
    const std::uint32_t rc = engine.link.Run(burst, mode);
    if (rc == 0 || mode == LinkMode::Lockstep || rc == result::kStopRequested) {
        return rc;
    }
    if (std::uint32_t waited = BackInStep()) {
        return waited;
    }
    BridgeBurst again(port);
    CloseStatusFrame(again);
    again.Append(burst);
    return engine.link.Run(again);
}

// After a pipelined burst that failed: the link in step, chip select high, the chip ready.
std::uint32_t spartanConfig::UpdateJob::BackInStep() {
    if (engine.StopRequested()) {
        return engine.EngineFailure(result::kStopRequested);
    }
    engine.link.Resynchronise();
    statusFrameOpen = true; // the failed burst may have left a frame open
    return RunAndWaitIn(LinkMode::Lockstep, [](BridgeBurst&) {});
}

// Flash commands that leave the chip busy, then the wait: the status frame opens in the
// same burst and stays open, one read per further poll; the next burst closes it.
// Pipelined, a failure anywhere ends the burst, and `again` (the same commands unless
// given) is carried out in lockstep once the link is back in step and the chip ready.
std::uint32_t spartanConfig::UpdateJob::RunAndWait(const Commands& flashCommands, LinkMode mode,
                                                   const Commands& again) {
    if (mode == LinkMode::Lockstep) {
        return RunAndWaitIn(LinkMode::Lockstep, flashCommands);
    }
    const std::uint32_t rc = RunAndWaitIn(LinkMode::Pipelined, flashCommands);
    if (rc == 0 || rc == result::kFlashStayedBusy || rc == result::kStopRequested) {
        return rc;
    }
    if (std::uint32_t waited = BackInStep()) {
        return waited;
    }
    return RunAndWaitIn(LinkMode::Lockstep, again ? again : flashCommands);
}

std::uint32_t spartanConfig::UpdateJob::RunAndWaitIn(LinkMode linkMode,
                                                     const Commands& flashCommands) {
    BridgeBurst burst(port);
    CloseStatusFrame(burst);
    flashCommands(burst);
    commands.ReadStatus(burst, statusRegister);
    statusFrameOpen = true;
    return engine.RunAndWaitInStatusFrame(burst, port, chip.family, linkMode);
}

void spartanConfig::UpdateJob::CloseStatusFrame(BridgeBurst& burst) {
    if (statusFrameOpen) {
        commands.Close(burst);
        statusFrameOpen = false;
    }
}

std::uint32_t spartanConfig::UpdateJob::CloseStatusFrameNow() {
    BridgeBurst burst(port);
    CloseStatusFrame(burst);
    return burst.Empty() ? 0 : engine.link.Run(burst);
}

std::uint32_t spartanConfig::UpdateFlash(std::uint8_t port, const FlashIdentity& chip) {
    imageRegionRead = false;
    lastUpdate.reset();
    UpdateJob job(*this, port, chip, static_cast<std::uint32_t>(std::max(fileLength, 0)));
    if (std::uint32_t rc = job.Run()) {
        return rc;
    }
    if (std::uint32_t rc = ReleaseFlashBus(port)) {
        return rc;
    }
    EnterStage(FlashStage::Idle);
    return 0;
}
