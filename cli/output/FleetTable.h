// The end of a run on several boards: each board's summary (the --json object of a one-board
// run, with the board's serial number) and the table made from them.
#pragma once

#include "fleet/BoardFleet.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

nlohmann::json BoardSummary(const std::string& command, const BoardResult& result);

// One row per board: port, serial number, chip, result, time, and for a failure its reason.
std::string FleetTableText(const std::vector<nlohmann::json>& summaries);
