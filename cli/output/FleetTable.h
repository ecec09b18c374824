// The end of a run on several boards: the table made from the boards' summaries (JsonSummary.h).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

// One row per board: port, serial number, chip, result, time, and for a failure its reason.
std::string FleetTableText(const std::vector<nlohmann::json>& summaries);
