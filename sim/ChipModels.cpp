#include "ChipModels.h"

#include <array>

namespace sim {
namespace {

constexpr std::uint32_t KiB = 1024;

// Times are the parts' datasheet typical values. DataFlash pages are 2^n bytes in power-of-two
// page mode, 2^n + 2^(n-5) in standard mode.
// clang-format off
constexpr std::array<ChipModel, 4> chips{{
//   name             part                                        family
//   identity              size         page  erase      std page  offset bits  status density
//   program us  erase us  page erase  sector pages  page erase us  chip erase us
    {"nor-1m",        "1-Mbit serial NOR (M45PE10-like)",         ChipFamily::SerialNor,
     {0x20, 0x40, 0x11},   128 * KiB,   256,  64 * KiB,  0,        0,           0x00,
     640,        600'000,   true,        0,         10'000,     0},
    {"nor-16m",       "16-Mbit serial NOR (M25P16)",              ChipFamily::SerialNor,
     {0x20, 0x20, 0x15},   2048 * KiB,  256,  64 * KiB,  0,        0,           0x00,
     640,        600'000,   false,       0,         0,          13'000'000},
    {"dataflash-2m",  "2-Mbit Atmel DataFlash (AT45DB021D)",      ChipFamily::DataFlash,
     {0x1F, 0x23, 0x00},   256 * KiB,   256,  2 * KiB,   264,      9,           0x14,
     14'000,     45'000,    false,       128,       13'000,     1'600'000},
    {"dataflash-16m", "16-Mbit Atmel DataFlash (AT45DB161D)",     ChipFamily::DataFlash,
     {0x1F, 0x26, 0x00},   2048 * KiB,  512,  4 * KiB,   528,      10,          0x2C,
     14'000,     45'000,    false,       256,       13'000,     12'500'000},
}};
// clang-format on

} // namespace

const ChipModel* FindChip(std::string_view name) {
    for (const auto& chip : chips) {
        if (chip.name == name) {
            return &chip;
        }
    }
    return nullptr;
}

std::vector<std::string> ChipNames() {
    std::vector<std::string> names;
    for (const auto& chip : chips) {
        names.emplace_back(chip.name);
    }
    return names;
}

} // namespace sim
