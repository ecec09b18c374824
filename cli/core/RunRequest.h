// A command run on its boards, as asked: what it is, with what, and how it is shown and told.
#pragma once

#include "core/Options.h"

#include <ostream>

struct RunRequest {
    Command command;
    const RunOptions& run;
    const OutputOptions& output;
    std::ostream& out;
    std::ostream& err;
    bool asFleet = false; // several boards: a line each while they run, a table at the end
};
