// What every command is given: its options, the two output streams, the board and its file.
#pragma once

#include "core/BoardResult.h"
#include "core/CommandOutcome.h"
#include "core/Options.h"

#include <ostream>
#include <string>

struct CommandContext {
    Command command;
    const RunOptions& run;
    const OutputOptions& output;
    std::ostream& out;       // the command's results (and, without --json, the log lines)
    std::ostream& err;       // notes, progress and the failure line
    const FleetBoard& board; // name: as the user knows it ("COM9", a device path); device: opened
    const std::string& file; // this board's file (read on several boards: one each)

    bool Chatty() const { return !output.quiet; }
    // Results go to stdout unless stdout is reserved for the JSON summary.
    bool ShowResults() const { return Chatty() && !output.json; }

    // A note is said at once (even with --quiet: it tells of data left out) and kept for the
    // summary.
    void Note(CommandOutcome& outcome, const std::string& text) const {
        err << "ostrum-flash: note: " << text << '\n' << std::flush;
        outcome.notes.push_back(text);
    }
};
