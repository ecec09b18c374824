// Expected transcripts written as short text files (tests/engine/transcripts/<chip>.txt): the
// statements each file's header explains, read into an ExpectedTraffic.
#pragma once

#include "ExpectedTraffic.h"

#include <filesystem>
#include <string>

namespace enginetest {

// The statements of the file, with file[a:b] taken from `file` (the loaded bytes and what the
// buffer holds past them). A statement it cannot read fails the calling test and is skipped.
ExpectedTraffic ReadTranscriptFile(const std::filesystem::path& path, const Bytes& file);

}  // namespace enginetest
