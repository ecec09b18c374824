// A command on its boards: one engine and one thread per board, so that one board's failure or
// slowness never holds up the others. One board is a fleet of one, shown as a plain command: its
// log and its progress line; several get a line each on the fleet's display.
#pragma once

#include "core/BoardResult.h"
#include "core/CommandContext.h"
#include "core/Options.h"
#include "core/RunRequest.h"
#include "fleet/FlashConsole.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The command's own work on one board, with the board's engine.
using BoardCommand = std::function<CommandOutcome(FlashConsole& engine, const CommandContext&)>;

// Runs the command on every board in parallel and waits for all of them; tick is called by the
// waiting thread about ten times a second, and a line it gives is said above the boards' lines.
std::vector<BoardResult> RunOnBoards(const RunRequest& run, const std::vector<FleetBoard>& boards,
                                     const BoardCommand& command,
                                     const std::function<std::optional<std::string>()>& tick = {});
