// Choosing a decoder, and the checks that look at what an image holds.
#include "ImageFormats.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace imagefile {

namespace {

// The .bit file's first field: its length (9), then 0F F0 0F F0; enough to tell it apart.
constexpr std::array<std::uint8_t, 4> kBitstreamStart = {0x00, 0x09, 0x0F, 0xF0};

constexpr std::array<std::uint8_t, 4> kSyncWord = {0xAA, 0x99, 0x55, 0x66};
// Each byte of kSyncWord with its eight bits in reverse order: AA (10101010) becomes 55, and 99
// and 66 read the same both ways.
constexpr std::array<std::uint8_t, 4> kBitReversedSyncWord = {0x55, 0x99, 0xAA, 0x66};

// Unlike the Intel HEX decoder's own blank test, '\n' counts here, so blank lines before the first
// record are skipped too.
bool IsBlank(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool StartsIntelHex(std::span<const std::uint8_t> file) {
    const auto first = std::find_if_not(file.begin(), file.end(), IsBlank);
    // Only the first non-blank character and the two after it are looked at: ':' and two
    // hexadecimal digits, the record's length byte. A file of blanks alone is raw.
    return file.end() - first >= 3 && first[0] == ':' && std::isxdigit(first[1]) &&
           std::isxdigit(first[2]);
}

bool Contains(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> word) {
    return std::search(bytes.begin(), bytes.end(), word.begin(), word.end()) != bytes.end();
}

} // namespace

const char* FormatName(Format format) {
    switch (format) {
    case Format::Raw:
        return "raw image";
    case Format::Bitstream:
        return "bitstream";
    case Format::IntelHex:
        return "Intel HEX";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

const char* FormatKeyword(Format format) {
    switch (format) {
    case Format::Raw:
        return "bin";
    case Format::Bitstream:
        return "bit";
    case Format::IntelHex:
        return "mcs";
    }
    return "unknown";
}

std::optional<Format> FormatFromName(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "bin") {
        return Format::Raw;
    }
    if (lower == "bit") {
        return Format::Bitstream;
    }
    // Both spellings give Intel HEX, so FormatKeyword writes "hex" back as "mcs".
    if (lower == "mcs" || lower == "hex") {
        return Format::IntelHex;
    }
    return std::nullopt;
}

Format DetectFormat(std::span<const std::uint8_t> file) {
    if (file.size() >= kBitstreamStart.size() &&
        std::equal(kBitstreamStart.begin(), kBitstreamStart.end(), file.begin())) {
        return Format::Bitstream;
    }
    if (StartsIntelHex(file)) {
        return Format::IntelHex;
    }
    return Format::Raw;
}

Decoding DecodeImage(std::span<const std::uint8_t> file, std::optional<Format> format) {
    // value_or takes its argument already evaluated, so detection runs even when a format is
    // given. A given format wins over what the bytes say.
    switch (format.value_or(DetectFormat(file))) {
    case Format::Bitstream:
        return DecodeBitstream(file);
    case Format::IntelHex:
        return DecodeIntelHex(file);
    case Format::Raw:
        break;
    }
    return DecodeRaw(file);
}

Decoding DecodeRaw(std::span<const std::uint8_t> file) {
    DecodedImage image;
    image.format = Format::Raw;
    image.bytes.assign(file.begin(), file.end());
    return {std::move(image), {}};
}

bool IsBoardPart(std::string_view partName) {
    const auto startsWith = [&](std::string_view prefix) {
        // The name must be strictly longer than the prefix, so "3s" or "xc3s" alone is no part.
        // The prefixes are lower case and each of the name's characters is lowered before
        // comparing, so "XC3S200" matches "xc3s".
        return partName.size() > prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), partName.begin(),
                          [](char expected, char actual) {
                              return std::tolower(static_cast<unsigned char>(actual)) == expected;
                          });
    };
    return startsWith("3s") || startsWith("xc3s");
}

SyncWord FindSyncWord(std::span<const std::uint8_t> image) {
    const auto start = image.first(std::min(image.size(), kSyncSearchLength));
    // Only the first kSyncSearchLength bytes are searched, at any byte offset; when both words
    // occur there, the plain one wins.
    if (Contains(start, kSyncWord)) {
        return SyncWord::Found;
    }
    return Contains(start, kBitReversedSyncWord) ? SyncWord::BitReversed : SyncWord::Missing;
}

} // namespace imagefile
