// What a virtual board's transcript says it was sent.
#pragma once

#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace testsupport {

// The opcodes of the flash commands the board carried out, in order.
inline std::vector<int> FlashOpcodes(const sim::VirtualBoard& board) {
    std::vector<int> opcodes;
    for (const std::string& line : board.Transcript()) {
        const auto entry = nlohmann::json::parse(line);
        if (entry["type"] == "flash") {
            opcodes.push_back(entry["opcode"].get<int>());
        }
    }
    return opcodes;
}

} // namespace testsupport
