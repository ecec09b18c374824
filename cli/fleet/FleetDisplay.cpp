/*
 * Holds one status per board and, on a terminal, draws them as a block of lines at the bottom of
 * stderr. Say and SayLine erase that block, write their line above where it stood, and draw it
 * again. SetStatus only records the text and marks it changed; Refresh does the redraw when
 * something changed. One mutex guards every member, because board threads and the waiting thread
 * call in at the same time. Close makes one last refresh and then stops all erasing and drawing,
 * so the last block stays on screen.
 */
#include "fleet/FleetDisplay.h"

#include "output/LineFit.h"
#include "output/TerminalWidth.h"

#include <algorithm>
#include <utility>

namespace {

// Standard terminal escapes: a carriage return, then erase to the end of the line; kEraseBelow
// clears everything from the cursor down.
constexpr const char* kEraseLine = "\r\033[K";
constexpr const char* kEraseBelow = "\033[J";

std::string CursorUp(std::size_t lines) {
    return "\033[" + std::to_string(lines) + "A";
}

} // namespace

// The width is measured only for a redrawn terminal, and every status starts as "waiting".
FleetDisplay::FleetDisplay(std::ostream& err, ProgressStyle style,
                           std::vector<std::string> boardNames)
    : err(err), style(style), names(std::move(boardNames)), statuses(names.size(), "waiting"),
      width(style == ProgressStyle::Redrawn ? TerminalWidth() : 0) {
    // Names are padded to the longest, so statuses line up: "a" and "bcd" become "a  " and "bcd".
    std::size_t longest = 0;
    for (const std::string& name : names) {
        longest = std::max(longest, name.size());
    }
    for (std::string& name : names) {
        name.resize(longest, ' ');
    }
}

void FleetDisplay::Say(std::ostream& stream, std::size_t board, const std::string& line) {
    std::string name = names[board];
    // Strips the padding for a named line, so "a  " says "a: ...". A name of only spaces becomes
    // empty.
    name.erase(name.find_last_not_of(' ') + 1);
    SayLine(stream, name + ": " + line);
}

void FleetDisplay::SayLine(std::ostream& stream, const std::string& line) {
    std::lock_guard guard(lock);
    // Once closed, lines are only printed, and the block left on screen stays untouched.
    const bool redrawn = style == ProgressStyle::Redrawn && !closed;
    if (redrawn) {
        EraseBoardLines();
    }
    stream << line << '\n' << std::flush;
    if (redrawn) {
        DrawBoardLines();
    }
}

void FleetDisplay::SetStatus(std::size_t board, std::string status) {
    std::lock_guard guard(lock);
    // Setting the same text again leaves changed as it was, so Refresh can skip the redraw.
    changed = changed || statuses[board] != status;
    statuses[board] = std::move(status);
}

void FleetDisplay::Refresh() {
    std::lock_guard guard(lock);
    // The first Refresh always draws, because drawn starts false.
    if (style != ProgressStyle::Redrawn || closed || (drawn && !changed)) {
        return;
    }
    EraseBoardLines();
    DrawBoardLines();
}

void FleetDisplay::Close() {
    // Refresh takes the lock and releases it before Close takes it again, since std::mutex cannot
    // be locked twice by one thread.
    Refresh();
    std::lock_guard guard(lock);
    closed = true;
}

void FleetDisplay::EraseBoardLines() {
    if (drawn) {
        // Each board line ended with a newline, so the cursor sits just below the block; moving up
        // one line per board reaches its first line. This needs every board line to fill one row,
        // which the width fit keeps.
        err << CursorUp(names.size()) << kEraseLine << kEraseBelow << std::flush;
        drawn = false;
    }
}

void FleetDisplay::DrawBoardLines() {
    std::string text;
    for (std::size_t board = 0; board < names.size(); ++board) {
        // The whole block goes out in one write.
        text += FitToWidth(names[board] + "  " + statuses[board], width) + '\n';
    }
    err << text << std::flush;
    drawn = true;
    changed = false;
}
