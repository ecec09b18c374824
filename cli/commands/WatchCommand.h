// watch FILE: programs the board (or boards) each time FILE has been rewritten, until Ctrl-C.
#pragma once

#include "core/CommandOutcome.h"
#include "core/Options.h"

#include <ostream>

// Each run is reported as the fleet reports one. The outcome is the watch's end: a usage
// failure, or else the last run's failure (told already; none when none ran or it succeeded),
// and its own end line.
CommandOutcome RunWatch(const Options& options, std::ostream& out, std::ostream& err);
