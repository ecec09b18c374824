// How a command ended, said once for every command that runs on boards (and convert, which runs
// on none): the failure line or the success line and the --json object for one board; for
// several, their failures, the table and the --json array.
#pragma once

#include "core/BoardResult.h"
#include "core/RunRequest.h"

#include <ostream>
#include <vector>

// Returns the exit code: with several boards the most serious of theirs (FleetExitCode).
ExitCode ReportRun(const RunRequest& run, const std::vector<BoardResult>& results);

// No board to run on: the failure line, and with --json the summary (an empty array for a
// command on several boards).
ExitCode ReportNoBoards(const RunRequest& run, const Failure& failure);

// The most serious of the boards' exit codes: a board or flash error, then a flash that
// differs, then a port that could not be opened, then a usage or file error.
ExitCode FleetExitCode(const std::vector<BoardResult>& results);
