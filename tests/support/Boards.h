// Virtual boards as the tests build them.
#pragma once

#include "sim/BoardOptions.h"

#include <string>

namespace testsupport {

// A board with this chip in fast timing; a DataFlash already in power-of-two page mode, as a
// board that has been configured once is.
inline sim::BoardOptions BoardFor(const std::string& chip) {
    sim::BoardOptions options;
    options.chip = chip;
    if (chip.rfind("dataflash", 0) == 0) {
        options.powerOfTwoPages = true;
    }
    return options;
}

} // namespace testsupport
