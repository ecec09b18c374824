// Which boards a command runs on: those --port names, every board present with --all, or the
// one board a command takes by default.
#pragma once

#include "core/BoardResult.h"
#include "core/Options.h"

#include <optional>
#include <string>
#include <vector>

struct BoardChoice {
    std::vector<FleetBoard> boards;
    std::optional<Failure> failure; // nothing to run on: no board, or one board named twice
    std::string defaultNote;        // the board taken by default, and why, in a line
};

// Whether the command line asks for several boards (the run ends with a table).
bool RunsOnFleet(const PortSelection& selection);

// The boards of the --port options, or with --all every board present: the boards a udev rule
// names, else every board-like port (CDC-ACM devices and registered COM names). With neither,
// the one board a command takes by default.
BoardChoice ChooseBoards(const PortSelection& selection);

// read on several boards saves each one's flash to its own file: FILE with the board's port
// before the extension (flash.bin from COM5 becomes flash-COM5.bin).
std::string BoardFileName(const std::string& file, const FleetBoard& board);
