// What a command learned of its image file, for the JSON summary and the lines before a run.
#pragma once

#include "ConfigurationStream.h"
#include "ImageFormats.h"

#include <cstdint>
#include <optional>

struct ImageFacts {
    imagefile::Format format = imagefile::Format::Raw;
    std::uint64_t fileSize = 0;
    std::uint64_t imageSize = 0; // bytes from flash address 0 that the run takes
    std::optional<imagefile::BitstreamHeader> bitstream;
    std::optional<imagefile::IntelHexSummary> intelHex;
    imagefile::SyncWord syncWord = imagefile::SyncWord::Missing;
    // What the image holds, free space counted in 64 KiB units (FileContentsOn: the chip's).
    imagefile::Contents contents;
};
