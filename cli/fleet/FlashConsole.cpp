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
    progress.EndStage(ProgressLine::Clock::now(), true);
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
        break;
    }
}

void FlashConsole::SetProgressRange(std::int32_t range) {
    // A range of byte addresses ends at the last one: the bytes are one more.
    const std::uint64_t last = StageUnit() == ProgressUnit::Addresses ? 1 : 0;
    const auto total = static_cast<std::uint64_t>(std::max(range, 0)) + last;
    progress.BeginStage(label, UnitName(), total, ProgressLine::Clock::now());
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
