// File contents for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A configuration-like image: varied bytes without 0x00 or 0xFF, so that a page left erased or
// a byte read as zero always differs from it, and the FPGA's sync word AA 99 55 66 at byte 4, so
// that the virtual FPGA configures from it.
Bytes Image(std::size_t size, std::uint32_t seed = 1);

// Varied bytes of every value, the same for the same seed on every machine.
Bytes Pattern(std::size_t size, std::uint32_t seed);

} // namespace testsupport
