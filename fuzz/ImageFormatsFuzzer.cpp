// Fuzzes the configuration file decoders (.bit, Intel HEX, raw) with any bytes, detected and
// forced as each format, and the configuration stream walker on the bytes and on each image.
//
// Checks: nothing crashes or trips a sanitizer; a success gives what its format promises (a raw
// image is the file; a .bit image is the data its header announces, at the end of the file; an
// Intel HEX image fits the largest flash); a failure has a message and points inside the file.
// The walker's contents are a configuration exactly when the sync word is among the first
// bytes, a part only with a length inside the image, free space from the next erase unit, and a
// note whenever the part is unknown.
#include "ConfigurationStream.h"
#include "ImageFormats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

using imagefile::Format;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "image formats fuzzer: %s\n", what);
    std::abort();
}

void CheckImage(std::span<const std::uint8_t> file, const imagefile::DecodedImage& image) {
    switch (image.format) {
    case Format::Raw:
        if (!std::equal(file.begin(), file.end(), image.bytes.begin(), image.bytes.end())) {
            Fail("a raw image differs from its file");
        }
        break;
    case Format::Bitstream: {
        if (!image.bitstream) {
            Fail("a bitstream without its header");
        }
        const auto& header = *image.bitstream;
        if (header.dataLength != image.bytes.size() ||
            std::uint64_t{header.dataOffset} + header.dataLength != file.size() ||
            !std::equal(image.bytes.begin(), image.bytes.end(), file.begin() + header.dataOffset)) {
            Fail("a bitstream's image is not the data its header announces");
        }
        break;
    }
    case Format::IntelHex:
        if (!image.intelHex || image.bytes.size() > imagefile::kLargestImage ||
            image.intelHex->dataBytes > image.bytes.size()) {
            Fail("an Intel HEX image is larger than its records or the largest flash");
        }
        break;
    }
}

void CheckError(std::span<const std::uint8_t> file, const imagefile::DecodeError& error) {
    const auto lines = static_cast<std::uint64_t>(std::count(file.begin(), file.end(), '\n')) + 1;
    if (error.message.empty() || error.offset > file.size() || error.line > lines) {
        Fail("an error without a message, or pointing outside the file");
    }
}

void CheckContents(std::span<const std::uint8_t> image, std::uint32_t eraseUnit) {
    using imagefile::ContentsKind;
    const imagefile::Contents contents = imagefile::DescribeContents(image, eraseUnit);
    const bool synced = imagefile::FindSyncWord(image) == imagefile::SyncWord::Found;
    if ((contents.kind == ContentsKind::Configuration) != synced) {
        Fail("contents are a configuration without the sync word, or the other way round");
    }
    if (contents.kind != ContentsKind::Configuration &&
        (contents.part || contents.length || contents.freeFrom)) {
        Fail("a part or a length for contents that are no configuration");
    }
    if (contents.length.has_value() != contents.freeFrom.has_value() ||
        (contents.part && !contents.length) ||
        (contents.length &&
         (*contents.length > image.size() || *contents.freeFrom < *contents.length ||
          *contents.freeFrom % eraseUnit != 0 ||
          *contents.freeFrom - *contents.length >= eraseUnit))) {
        Fail("a configuration's length or free space is out of place");
    }
    if (contents.kind == ContentsKind::Configuration && !contents.part && contents.note.empty()) {
        Fail("a configuration with its part unknown and no note saying why");
    }
    if (contents.wantsBytesTo && *contents.wantsBytesTo <= image.size()) {
        Fail("the walk asks for bytes it was given");
    }
    const auto idcode = imagefile::FindIdcode(image);
    if (contents.part && (!idcode || contents.part != imagefile::PartOfIdcode(*idcode))) {
        Fail("the part of the whole walk is not the part of its IDCODE");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    for (const std::optional<Format> format :
         {std::optional<Format>{}, std::optional{Format::Raw}, std::optional{Format::Bitstream},
          std::optional{Format::IntelHex}}) {
        const auto decoding = imagefile::DecodeImage(file, format);
        if (decoding.Succeeded()) {
            if (decoding.image->format != format.value_or(imagefile::DetectFormat(file))) {
                Fail("an image decoded as another format than asked");
            }
            CheckImage(file, *decoding.image);
            CheckContents(decoding.image->bytes, imagefile::kFileEraseUnit);
        } else {
            CheckError(file, decoding.error);
        }
    }
    CheckContents(file, 2048); // the smallest DataFlash block
    return 0;
}
