#include "fleet/FlashConsole.h"

#include "WideText.h"

#include <algorithm>
#include <utility>

FlashConsole::FlashConsole(std::ostream& resultsOut, std::ostream& logOut, bool showLog,
                           std::ostream& progressOut, ProgressStyle style, std::string readLabel)
    : resultsOut(resultsOut), logOut(logOut), showLog(showLog), progressOut(progressOut),
      progress(progressOut, style),
      readLabel(std::move(readLabel)), label(this->readLabel) {}

void FlashConsole::AddLog(const std::wstring& message) {
    if (showLog) {
        progress.Hide();
        std::string line;
        WidePathToUtf8(message.c_str(), line); // a stray surrogate shows as U+FFFD
        logOut << line << '\n' << std::flush;
    }
}

void FlashConsole::StageChanged(FlashStage stage) {
    // The engine moves to another stage only when the one under way has finished.
    const ProgressLine::Clock::time_point now = ProgressLine::Clock::now();
    progress.EndStage(now, true);
    switch (stage) {
    case FlashStage::Erasing:
        label = "Erasing";
        break;
    case FlashStage::Programming:
        label = "Programming";
        break;
    case FlashStage::Verifying:
        label = "Verifying";
        break;
    case FlashStage::Reading:
        // program --fast reads the flash first.
        label = readLabel == "Programming" ? "Reading" : readLabel;
        break;
    case FlashStage::Idle:
    case FlashStage::Identifying:
        label = readLabel;
        return;
    }
    // Shown at once: some stages are never given a range (the 1-Mbit chip's erase and
    // read-back move no gauge in the window), and they are stages all the same. A stage that
    // takes up again what the last one shown did (--fast compares what it read back while
    // programming) is not shown twice.
    if (progress.StageLabel() != label) {
        progress.BeginUncountedStage(label, now);
    }
}

void FlashConsole::SetProgressRange(std::int32_t range) {
    // A range of byte addresses ends at the last one: the bytes are one more.
    const std::uint64_t last = StageUnit() == ProgressUnit::Addresses ? 1 : 0;
    const auto total = static_cast<std::uint64_t>(std::max(range, 0)) + last;
    if (progress.StageActive() && !progress.StageCounted() && progress.StageLabel() == label) {
        progress.Count(UnitName(), total);
        return;
    }
    progress.BeginStage(label, UnitName(), total, ProgressLine::Clock::now());
}

void FlashConsole::ProcessEvents() {
    // A stage without a count still shows its time going on.
    if (progress.StageActive() && !progress.StageCounted()) {
        progress.Update(0, ProgressLine::Clock::now());
    }
}

void FlashConsole::SetProgress(std::int32_t position) {
    const auto done = static_cast<std::uint64_t>(std::max(position, 0));
    progress.Update(done, ProgressLine::Clock::now());
}

void FlashConsole::FinishProgress(bool completed) {
    progress.EndStage(ProgressLine::Clock::now(), completed);
}

std::string FlashConsole::UnitName() const {
    switch (StageUnit()) {
    case ProgressUnit::Blocks:
        return "blocks";
    case ProgressUnit::Sectors:
        return "sectors";
    case ProgressUnit::Bytes:
    case ProgressUnit::Addresses:
        break;
    }
    return "bytes";
}
