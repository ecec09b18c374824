#include "FlashConsole.h"

#include "TextConversion.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The engine's log lines that announce a stage with progress, and the stage's name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kStageLines{{
    {"Erasing flash sectors", "Erasing"},
    {"Erasing onboard flash...", "Erasing"},
    {"Programming flash", "Programming"},
    {"Programming onboard flash...", "Programming"},
    {"Verifying configuration...", "Verifying"},
}};

// The verification's read-back ends when the engine says how it went.
constexpr std::string_view kVerifiedLine = "Configuration succcessful...";

std::optional<std::string> StageNamedBy(std::string_view line) {
    for (const auto& [text, stage] : kStageLines) {
        if (line == text) {
            return std::string(stage);
        }
    }
    return std::nullopt;
}

} // namespace

FlashConsole::FlashConsole(std::ostream& logOut, bool showLog, std::ostream& progressOut,
                           ProgressStyle style, std::string defaultStage)
    : logOut(logOut), showLog(showLog), progress(progressOut, style),
      defaultStage(std::move(defaultStage)) {}

void FlashConsole::AddLog(const std::wstring& message) {
    std::string line = WideToUtf8(message);
    if (std::optional<std::string> stage = StageNamedBy(line)) {
        // DataFlash erasing sets its range before it logs its name.
        if (progress.StageActive() && !progress.StageMoved() && stageNamedByDefault) {
            progress.RenameStage(*stage, UnitFor(*stage));
            stageNamedByDefault = false;
        } else {
            // The stage under way has finished: the engine goes on only after success.
            progress.EndStage(ProgressLine::Clock::now(), true);
            pendingStage = stage;
        }
    }
    if (line == kVerifiedLine) {
        progress.EndStage(ProgressLine::Clock::now(), true);
    }
    if (showLog) {
        progress.Hide();
        logOut << line << '\n' << std::flush;
    }
    logLines.push_back(std::move(line));
}

void FlashConsole::SetProgressRange(std::int32_t range) {
    std::string label = pendingStage.value_or(defaultStage);
    stageNamedByDefault = !pendingStage;
    pendingStage.reset();
    const auto total = static_cast<std::uint64_t>(std::max(range, 0));
    progress.BeginStage(label, UnitFor(label), total, ProgressLine::Clock::now());
}

void FlashConsole::SetProgress(std::int32_t position) {
    const auto done = static_cast<std::uint64_t>(std::max(position, 0));
    progress.Update(done, ProgressLine::Clock::now());
}

void FlashConsole::FinishProgress(bool completed) {
    progress.EndStage(ProgressLine::Clock::now(), completed);
}

bool FlashConsole::Logged(std::string_view line) const {
    return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
}

std::string FlashConsole::UnitFor(const std::string& label) const {
    // DataFlash erasing counts blocks; every other stage counts bytes (or byte addresses).
    return label == "Erasing" && flashFamily == 2 ? "blocks" : "bytes";
}
