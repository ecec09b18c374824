/*
 * Ties one board's FlashConsole to the shared FleetDisplay, so that several boards can report
 * through one screen. Each progress hook first lets the base console update its state, then calls
 * Publish. Publish hands finished stage lines and notes to the display at once. On a redrawn
 * terminal it also sets the board's status, at most once per redraw interval unless the call is
 * forced. The command's own output stays buffered in string streams and is said only as whole
 * lines. Finish empties every buffer, stdout text included, and leaves the final status on the
 * board's line.
 */
#include "fleet/FleetConsole.h"

namespace {

const std::string kProgramPrefix = "ostrum-flash: ";

// Lines go to the display; the redrawn board line is drawn from the progress line's state.
ProgressStyle OwnStyle(ProgressStyle fleetStyle) {
    // A redrawn fleet maps to Silent, so the base console never draws its own line over the shared
    // block of board lines; only StageLines keeps its lines, which go into stageLines.
    return fleetStyle == ProgressStyle::StageLines ? ProgressStyle::StageLines
                                                   : ProgressStyle::Silent;
}

// Between the stages that count bytes: what the board is doing.
std::string StageWords(FlashStage stage) {
    // Used only when the progress line has no active stage; Idle, and any value not listed, reads
    // as "starting".
    switch (stage) {
    case FlashStage::Identifying:
        return "identifying the flash";
    case FlashStage::Erasing:
        return "erasing";
    case FlashStage::Programming:
        return "programming";
    case FlashStage::Reading:
        return "reading";
    case FlashStage::Verifying:
        return "verifying";
    case FlashStage::Idle:
        break;
    }
    return "starting";
}

} // namespace

// The board index picks this board's name and status in the display, so it must be below the
// number of names the display was built with.
FleetConsole::FleetConsole(FleetDisplay& display, std::size_t board, std::ostream& realOut,
                           std::ostream& realErr, std::string readLabel)
    : FlashConsole(realOut, realErr, false, stageLines, OwnStyle(display.Style()), std::move(readLabel)),
      display(display), board(board), realOut(realOut), realErr(realErr) {}

// Position changes come often, so this publish is throttled.
void FleetConsole::SetProgress(std::int32_t position) {
    FlashConsole::SetProgress(position);
    Publish(false);
}

// A new range starts a new count, so the status is pushed at once.
void FleetConsole::SetProgressRange(std::int32_t range) {
    FlashConsole::SetProgressRange(range);
    Publish(true);
}

// Lets notes and stage lines reach the screen even while no progress number moves.
void FleetConsole::ProcessEvents() {
    FlashConsole::ProcessEvents();
    Publish(false);
}

// Forced, so the board's line shows the new stage without waiting out the interval.
void FleetConsole::StageChanged(FlashStage stage) {
    FlashConsole::StageChanged(stage);
    Publish(true);
}

// Lines are said whatever the style; only the status update is limited to redrawn terminals.
void FleetConsole::Publish(bool now) {
    SayLines(stageLines, realErr);
    SayLines(err, realErr); // notes, as they come
    if (display.Style() != ProgressStyle::Redrawn) {
        return;
    }
    const ProgressLine::Clock::time_point time = ProgressLine::Clock::now();
    // lastPublished starts at the clock's epoch, so the first call always passes. A later unforced
    // call sooner than kRedrawInterval after it returns without touching the status.
    if (!now && time - lastPublished < ProgressLine::kRedrawInterval) {
        return;
    }
    lastPublished = time;
    const ProgressLine& progress = Progress();
    // With a stage active the live byte count is shown, otherwise words for the stage.
    display.SetStatus(board,
                      progress.StageActive() ? progress.LiveText(time) : StageWords(Stage()));
}

// Stage lines and notes go first, then the command's stdout text, and only then the final status,
// which replaces any live progress on the board's line.
void FleetConsole::Finish(const std::string& status) {
    SayLines(stageLines, realErr);
    SayLines(err, realErr);
    SayLines(out, realOut);
    display.SetStatus(board, status);
}

// Says the whole lines gathered in from; a line not yet ended stays.
void FleetConsole::SayLines(std::ostringstream& from, std::ostream& to) {
    std::string text = from.str();
    std::size_t start = 0;
    // Each newline ends one line to say; start moves past it, so "a\nb\nc" says "a" and "b".
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        std::string line = text.substr(start, end - start);
        if (line.rfind(kProgramPrefix, 0) == 0) {
            line.erase(0, kProgramPrefix.size()); // the board's name takes its place
        }
        display.Say(to, board, line);
        start = end + 1;
    }
    // The unended tail is kept: "a\nb" says "a" and keeps "b". str() moves the put position back
    // to the start, so seekp to the end makes later writes append instead of overwriting the tail.
    if (start > 0) {
        from.str(text.substr(start));
        from.seekp(0, std::ios::end);
    }
}
