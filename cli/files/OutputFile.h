// A command's output file (read's flash contents, convert's raw image), written whole.
#pragma once

#include "core/CommandOutcome.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Writes the bytes to path, replacing what was there. A file that cannot be opened, written or
// closed (a full disk shows only at the close) is a file failure of the step named.
std::optional<Failure> WriteOutputFile(const std::string& step, const std::string& path,
                                       const std::uint8_t* data, std::size_t length);
