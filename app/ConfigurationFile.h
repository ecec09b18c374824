// What the window makes of the file it is about to program: decoded as the command line decodes
// it (by content: a .bit bitstream, Intel HEX, else a raw image), with the same decoders.
#pragma once

#include "engine/ConfigurationRun.h"

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

struct ConfigurationFile {
    enum class Kind {
        Raw,     // the run loads it itself (LoadFile), exactly as ever
        Decoded, // `image` holds the bytes for flash address 0
        Refused, // not to be programmed; `logLine` says why
    };
    Kind kind = Kind::Raw;
    std::vector<std::uint8_t> image;
    std::wstring logLine; // Decoded: what was found; Refused: why nothing is done
};

// `path` is the file to read, `name` how the log names it. A file that cannot be read is Raw:
// the run's own load step fails on it and says so, as it always has.
ConfigurationFile ExamineConfigurationFile(const wxString& path, const wxString& name);

// A run that refused an image larger than the chip it found, in plain words: both sizes and
// that nothing was erased. Empty for any other outcome.
std::wstring ImageLargerThanChipLine(const RunOutcome& outcome);
