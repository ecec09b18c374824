// The engine as the command line runs it: log lines to a stream, progress to the progress line.
#pragma once

#include "ProgressLine.h"
#include "spartanConfig.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class FlashConsole : public spartanConfig {
public:
    // Log lines go to logOut when showLog is set; the progress line goes to progressOut.
    // defaultStage names progress that no log line has named ("Programming" for the family
    // whose programming logs nothing, "Reading" for a read-back).
    FlashConsole(std::ostream& logOut, bool showLog, std::ostream& progressOut, ProgressStyle style,
                 std::string defaultStage);

    void AddLog(const std::wstring& message) override;
    void SetProgress(std::int32_t position) override;
    void SetProgressRange(std::int32_t range) override;
    void ProcessEvents() override {}

    // Closes the last stage's progress: completed, or stopped where it was.
    void FinishProgress(bool completed);

    // Whether the engine logged this line during the command.
    bool Logged(std::string_view line) const;

private:
    std::string UnitFor(const std::string& label) const;

    std::ostream& logOut;
    bool showLog;
    ProgressLine progress;
    std::string defaultStage;
    std::optional<std::string> pendingStage; // named by a log line, starts at the next range
    bool stageNamedByDefault = false;
    std::vector<std::string> logLines;
};
