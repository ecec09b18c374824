// The engine as the command line runs it: log lines to a stream, progress to the progress line,
// each progress stage named by the engine's stage.
#pragma once

#include "output/ProgressLine.h"
#include "spartanConfig.h"

#include <cstdint>
#include <ostream>
#include <string>

class FlashConsole : public spartanConfig {
public:
    // The command's results go to resultsOut; log lines go to logOut when showLog is set; the
    // progress line and notes go to progressOut. readLabel names the progress of a plain
    // read-back (FlashRead): "Reading", or "Verifying" when the command compares what it reads.
    FlashConsole(std::ostream& resultsOut, std::ostream& logOut, bool showLog,
                 std::ostream& progressOut, ProgressStyle style, std::string readLabel);

    void AddLog(const std::wstring& message) override;
    void SetProgress(std::int32_t position) override;
    void SetProgressRange(std::int32_t range) override;
    void ProcessEvents() override;
    void StageChanged(FlashStage stage) override;

    // Closes the last stage's progress: completed, or stopped where it was.
    void FinishProgress(bool completed);
    // Where the board's command says its results and its notes.
    virtual std::ostream& CommandOut() { return resultsOut; }
    virtual std::ostream& CommandErr() { return progressOut; }
    // The command has ended with this status: what was kept back is said.
    virtual void Finish(const std::string& /*status*/) {}

    // The stage under way and how far it is, for a front end that draws it elsewhere.
    const ProgressLine& Progress() const { return progress; }

private:
    // The unit the engine counts the stage under way in.
    std::string UnitName() const;

    std::ostream& resultsOut;
    std::ostream& logOut;
    bool showLog;
    std::ostream& progressOut;
    ProgressLine progress;
    std::string readLabel;
    std::string label; // of the engine's stage, for its next progress range
};
