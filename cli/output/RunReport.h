// How a command ended, said once for every command: for one board (or none: convert, and the
// commands that show their own results, which end in their own words) the failure line or the
// success line and the --json object; for several, their failures, the table and the --json
// array.
#pragma once

#include "core/BoardResult.h"
#include "core/RunRequest.h"

#include <ostream>
#include <vector>

// Returns the exit code: with several boards the most serious of theirs (FleetExitCode).
ExitCode ReportRun(const RunRequest& run, const std::vector<BoardResult>& results);

// A command run on no board: its outcome, reported as one board's.
ExitCode ReportOutcome(const RunRequest& run, const CommandOutcome& outcome);

// No board to run on: the failure line, and with --json the summary (an empty array for a
// command on several boards).
ExitCode ReportNoBoards(const RunRequest& run, const Failure& failure);

// The most serious of the boards' exit codes: a board or flash error, then a flash that
// differs, then a port that could not be opened, then a usage or file error.
ExitCode FleetExitCode(const std::vector<BoardResult>& results);
