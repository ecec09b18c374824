// Board models kept from one fuzz run to the next. Building one under AddressSanitizer costs as
// much as thousands of exchanges (a 2 MiB chip is mapped and filled afresh each time), so a
// model is handed out again after a power cycle with its flash erased, which is how it was
// built. One whose state a power cycle does not undo (a DataFlash page-size switch) is built
// anew.
#pragma once

#include "sim/BoardModel.h"

namespace fuzzpool {

// The model for these options (its transcript is never kept); `slot` tells apart models used
// side by side. With `fresh`, it is built anew whatever the pool holds. A model handed out
// again has the first `erase` bytes of its flash erased (all of them by default).
sim::BoardModel& Model(const sim::BoardOptions& options, int slot = 0, bool fresh = false,
                       std::uint32_t erase = 0xFFFFFFFF);

} // namespace fuzzpool
