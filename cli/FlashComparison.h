// Where the flash read back first differs from the image.
#pragma once

#include "spartanConfig.h"

#include <cstdint>
#include <optional>

// Compares the first length bytes of the engine's file and read-back buffers.
std::optional<std::uint32_t> FirstDifference(const spartanConfig& engine, std::uint32_t length);
