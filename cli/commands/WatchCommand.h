// watch FILE: programs the board (or boards) each time FILE has been rewritten, until Ctrl-C.
#pragma once

#include "core/Options.h"

#include <ostream>

// Returns the exit code of the last run (0 when none ran or it succeeded).
int RunWatch(const Options& options, std::ostream& out, std::ostream& err);
