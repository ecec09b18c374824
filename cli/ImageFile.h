// Checks on the image file made before the board is touched, so that a mistyped name costs
// nothing on the board.
#pragma once

#include "CommandContext.h"

#include <cstdint>
#include <optional>
#include <string>

// Opens the file for reading and learns its size; anything but a regular file, and an empty
// file, is refused; a file over 2 MiB gets a note that only its first 2,097,152 bytes are used
// (verb: "written", "compared").
std::optional<Failure> CheckImageFile(const CommandContext& context, CommandOutcome& outcome,
                                      const std::string& step, const char* verb);
