// A board a command runs on, and what the command came to there.
#pragma once

#include "core/CommandOutcome.h"

#include <cstdint>
#include <string>

struct FleetBoard {
    std::string name;   // as the user knows it: "COM5", or a device path; empty for no board
    std::string device; // what the serial class opens
    std::string serial; // the USB serial number, where sysfs knows it
};

struct BoardResult {
    FleetBoard board;
    std::string file; // the file this board's command used
    CommandOutcome outcome;
    double seconds = 0;
    std::uint64_t exchanges = 0;
};
