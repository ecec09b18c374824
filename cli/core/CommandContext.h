// What every board command is given: the options, the two output streams and the port.
#pragma once

#include "core/Options.h"
#include "core/CommandOutcome.h"

#include <ostream>
#include <string>

struct CommandContext {
    const Options& options;
    std::ostream& out;    // the command's results (and, without --json, the log lines)
    std::ostream& err;    // notes, progress and the failure line
    std::string portName; // as the user knows it: "COM9", or a device path
    std::string device;   // what the serial class opens

    bool Chatty() const { return !options.quiet; }
    // Results go to stdout unless stdout is reserved for the JSON summary.
    bool ShowResults() const { return Chatty() && !options.json; }

    // A note is said at once (even with --quiet: it tells of data left out) and kept for the
    // summary.
    void Note(CommandOutcome& outcome, const std::string& text) const {
        err << "ostrum-flash: note: " << text << '\n' << std::flush;
        outcome.notes.push_back(text);
    }
};
