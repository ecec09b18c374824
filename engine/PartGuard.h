// The part guard: a configuration built for one Spartan-3 part written over the configuration
// of another would leave the board's FPGA (the part the old configuration was built for) with
// nothing it can load. Each configuration names its part in its IDCODE packet.
#pragma once

#include "spartanConfig.h"

#include <cstdint>
#include <optional>
#include <span>

// The parts of the configuration at the flash's start and of the image for address 0, when
// both name a part and the parts differ; empty otherwise (either is no configuration, or its
// part is unknown).
std::optional<PartChange> FindPartChange(std::span<const std::uint8_t> flashStart,
                                         std::span<const std::uint8_t> imageStart);
