// The flash chips the virtual board can carry, one row each. Adding a chip is adding a row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class ChipFamily { SerialNor, DataFlash };

struct ChipModel {
    std::string_view name;
    std::string_view part; // the real part the row follows
    ChipFamily family;
    std::uint8_t identity[3]; // JEDEC identity (0x9F): manufacturer, device 1, device 2
    std::uint32_t size;       // bytes, as addressed in power-of-two page mode
    std::uint32_t pageSize;   // program page (DataFlash: in power-of-two page mode)
    std::uint32_t eraseSize;  // serial NOR: sector; DataFlash: block
    // DataFlash only: the standard ("DataFlash") page of 2^n + 2^(n-5) bytes, the number of
    // address bits that select a byte within it, and the density bits of the status register.
    std::uint32_t standardPageSize;
    std::uint32_t standardOffsetBits;
    std::uint8_t statusDensity;
    // Datasheet typical times, for realistic timing.
    std::uint32_t programUs; // page program (DataFlash: page erase and program)
    std::uint32_t eraseUs;   // sector erase (DataFlash: block erase)
    // Serial NOR: the M45PE command set (page write and page erase; no status-register write
    // and no bulk erase) rather than the M25P one. DataFlash: pages in a sector (sector 0 is
    // split into 0a, the first block, and 0b).
    bool pageErase = false;
    std::uint32_t sectorPages = 0;
    std::uint32_t pageEraseUs = 0; // M45PE page erase; DataFlash page erase
    std::uint32_t chipEraseUs = 0; // M25P bulk erase; DataFlash chip erase

    std::uint32_t Pages() const { return size / pageSize; }
};

// The row of that name, or nullptr.
const ChipModel* FindChip(std::string_view name);

// All names, in table order.
std::vector<std::string> ChipNames();

} // namespace sim
