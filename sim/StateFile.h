// A board that keeps its flash between runs: the chip, its page mode after the next power-up
// and its contents, in one file. The file is a line of JSON naming the rest, then the raw
// contents:
//   {"format":"ostrum-board-sim state","version":1,"chip":"nor-16m","powerOfTwoPages":false,
//    "size":2097152}\n<size bytes>
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SavedBoard {
    std::string chip;
    bool powerOfTwoPages = false;
    std::vector<std::uint8_t> contents;
};

// nullopt with `error` set when the file cannot be read or is not a state file.
std::optional<SavedBoard> LoadBoardState(const std::string& path, std::string& error);
// Writes a new file beside the old and renames it over, so a crash leaves one or the other.
bool SaveBoardState(const std::string& path, const SavedBoard& state, std::string& error);

} // namespace sim
