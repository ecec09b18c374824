// The engine of one board in a run on several: its progress goes to the fleet's display, as the
// board's redrawn line on a terminal or as lines named by the board elsewhere; its log lines are
// not shown (the final table gives each board's outcome).
#pragma once

#include "fleet/FlashConsole.h"
#include "fleet/FleetDisplay.h"

#include <cstddef>
#include <sstream>
#include <string>

class FleetConsole : public FlashConsole {
public:
    // realOut and realErr are where the display finally says the board's lines.
    FleetConsole(FleetDisplay& display, std::size_t board, std::ostream& realOut,
                 std::ostream& realErr, std::string readLabel);

    void SetProgress(std::int32_t position) override;
    void SetProgressRange(std::int32_t range) override;
    void StageChanged(FlashStage stage) override;
    void ProcessEvents() override;

    // The command's own output, kept here while it runs and said at the end, named by the board.
    std::ostream& CommandOut() override { return out; }
    std::ostream& CommandErr() override { return err; }
    // Says what the command left in its streams and the stage lines not yet said; the board's
    // line shows the status from now on.
    void Finish(const std::string& status) override;

private:
    void Publish(bool now);
    void SayLines(std::ostringstream& from, std::ostream& to);

    FleetDisplay& display;
    std::size_t board;
    std::ostream& realOut;
    std::ostream& realErr;
    std::ostringstream stageLines; // the progress line's own output, when it writes lines
    std::ostringstream out;
    std::ostringstream err;
    ProgressLine::Clock::time_point lastPublished{};
};
