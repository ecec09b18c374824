// The --json summary: one object on stdout at the end, for scripts and CI.
#pragma once

#include "core/BoardResult.h"
#include "core/CommandOutcome.h"
#include "ports/PortDiscovery.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct SummaryFacts {
    std::string command;
    std::string port; // empty when no port was chosen
    std::string device;
    std::string file; // empty for commands without one
    double seconds = 0;
    std::uint64_t exchanges = 0;
};

nlohmann::json CommandSummary(const SummaryFacts& facts, const CommandOutcome& outcome);
// A board's summary: the command's, and for a board of several its serial number.
nlohmann::json BoardSummary(const std::string& command, const BoardResult& result,
                            bool withSerial);
nlohmann::json PortsSummary(const std::vector<PortEntry>& ports);
