// A command's output file (read's flash contents, convert's raw image), written whole or not at
// all (files/WholeFile.h).
#pragma once

#include "core/CommandOutcome.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Whether the file can be written, asked before the work that makes its bytes.
std::optional<Failure> OutputFileProblem(const std::string& step, const std::string& path);

// Writes the bytes to path in place of what was there; a failure (full disk, permission,
// read-only) is a file failure of the step named, with the old file left as it was.
std::optional<Failure> WriteOutputFile(const std::string& step, const std::string& path,
                                       const std::uint8_t* data, std::size_t length);
