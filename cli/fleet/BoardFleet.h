// A command on several boards at once (--port given more than once, or --all): one engine and
// one thread per board, so that one board's failure or slowness never holds up the others.
#pragma once

#include "core/Options.h"
#include "core/CommandOutcome.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct FleetBoard {
    std::string name;   // as the user knows it: "COM5", or a device path
    std::string device; // what the serial class opens
    std::string serial; // the USB serial number, where sysfs knows it
};

struct FleetChoice {
    std::vector<FleetBoard> boards;
    std::optional<Failure> failure; // nothing to run on: no board, or one board named twice
};

// Whether the command line asks for more than one board.
bool RunsOnFleet(const Options& options);

// The boards of the --port options, or with --all every board present: the boards a udev rule
// names, else every board-like port (CDC-ACM devices and registered COM names). With neither,
// the one board a command takes by default.
FleetChoice ChooseFleet(const Options& options);

struct BoardResult {
    FleetBoard board;
    std::string file; // the file this board's command used
    CommandOutcome outcome;
    double seconds = 0;
    std::uint64_t exchanges = 0;
};

// read on several boards saves each one's flash to its own file: FILE with the board's port
// before the extension (flash.bin from COM5 becomes flash-COM5.bin).
std::string BoardFileName(const std::string& file, const FleetBoard& board);

// Runs the command on every board in parallel and waits for all of them; tick is called by the
// waiting thread about ten times a second, and a line it gives is said above the boards' lines.
std::vector<BoardResult> RunOnFleet(const Options& options, const std::vector<FleetBoard>& boards,
                                    std::ostream& out, std::ostream& err,
                                    const std::function<std::optional<std::string>()>& tick = {});

// The most serious of the boards' exit codes: a board or flash error, then a flash that
// differs, then a port that could not be opened, then a usage or file error.
ExitCode FleetExitCode(const std::vector<BoardResult>& results);

// The whole command on several boards: the boards listed, the runs, the table or the JSON
// array. Returns the exit code.
int RunFleetCommandLine(const Options& options, std::ostream& out, std::ostream& err);

// The end of a run on several boards: the failure lines, the table and, with --json, the array.
void ReportFleet(const Options& options, const std::vector<BoardResult>& results, std::ostream& out,
                 std::ostream& err);
