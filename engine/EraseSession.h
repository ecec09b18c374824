// erase: the board session that empties the flash, a range of it or the whole chip. It runs in
// the session frame (SessionFrame.h) as the configuration run does: the FPGA is held in restart
// while the flash changes and restarted from it at the end; a failure once the flash may have
// changed leaves the restart line low, a refusal before that hands the board back.
#pragma once

#include "ConfigurationRun.h"
#include "spartanConfig.h"

#include <cstdint>
#include <optional>
#include <string>

// Flash addresses to erase; the whole chip when empty.
struct EraseRange {
    std::uint64_t address = 0;
    std::uint64_t length = 0;
};

// A range is written as 0xFF by the update procedure: only its units that hold something else
// are written, a partly covered unit keeps its bytes outside the range, and what was written is
// read back. The whole chip is erased as its row says (spartanConfig::EraseWholeChip) and read
// back. A range past the chip's end is refused before anything is erased (RunStep::EraseFlash,
// result::kImageLargerThanChip), as a DataFlash still in its standard page mode is
// (FlashAddressesLinear). A byte the read-back finds not erased gives RunStep::EraseFlash and
// the first difference. outcome.bytes: the bytes erased (asked).
RunOutcome EraseBoard(spartanConfig& engine, const std::string& deviceName,
                      std::optional<EraseRange> range);
