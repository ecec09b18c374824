// Runs one parsed command line: picks the port, builds the engine, runs the command, says how
// it ended (and, with --json, sums it up). Returns the exit code.
#pragma once

#include "core/Options.h"

#include <ostream>

int RunCommandLine(const Options& options, std::ostream& out, std::ostream& err);
