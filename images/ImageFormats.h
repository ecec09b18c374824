// Configuration files as the vendor's tools write them, turned into the raw image that goes to
// flash address 0: a raw image (.bin) as it stands, a bitstream (.bit: a header of tagged
// fields, then the configuration data) and Intel HEX (.mcs/.hex: text records with addresses).
//
// Plain functions on bytes: no file system, no board. A decoder gives the image or an error
// value that names the byte offset (.bit) or the line (.mcs) where the file went wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imagefile {

enum class Format { Raw, Bitstream, IntelHex };

// "raw image", "bitstream", "Intel HEX".
const char* FormatName(Format format);
// The word a user writes after --format: "bin", "bit", "mcs" or "hex" (any case).
std::optional<Format> FormatFromName(std::string_view name);
// "bin", "bit", "mcs".
const char* FormatKeyword(Format format);

// The largest image that any flash of the board holds: 2 MiB.
constexpr std::uint32_t kLargestImage = 2097152;

// The header fields of a .bit file. Text is kept as printable ASCII: any other byte is shown
// as \xNN, so a header can go to a terminal or into JSON as it stands.
struct BitstreamHeader {
    std::string designName; // field 'a' up to its first ';'
    std::string userId;     // the "UserID=" entry of field 'a', e.g. "0xFFFFFFFF"; may be empty
    std::string partName;   // field 'b', e.g. "3s400pq208"
    std::string date;       // field 'c', e.g. "2009/03/17"
    std::string time;       // field 'd', e.g. "12:34:56"
    std::uint32_t dataLength = 0; // field 'e'
    std::uint32_t dataOffset = 0; // where the configuration data begins in the file
};

struct IntelHexSummary {
    std::uint32_t lines = 0; // lines read, up to the end-of-file record
    std::uint32_t dataRecords = 0;
    std::uint32_t dataBytes = 0;     // bytes that records gave; the rest of the image is 0xFF
    std::uint32_t lowestAddress = 0; // of the data; 0 when there is none
};

struct DecodedImage {
    Format format = Format::Raw;
    std::vector<std::uint8_t> bytes;          // byte i goes to flash address i
    std::optional<BitstreamHeader> bitstream; // for Format::Bitstream
    std::optional<IntelHexSummary> intelHex;  // for Format::IntelHex
};

struct DecodeError {
    std::string message;      // a whole sentence, naming the offset or the line
    std::uint64_t offset = 0; // byte offset in the file where the fault lies
    std::uint32_t line = 0;   // for Intel HEX: the 1-based line; 0 otherwise
};

struct Decoding {
    std::optional<DecodedImage> image; // set on success
    DecodeError error;                 // meaningful when image is empty
    bool Succeeded() const { return image.has_value(); }
};

// What the file's first bytes say it is. A .bit file begins with its 00 09 0F F0 0F F0 marker
// field; Intel HEX with ':' and hexadecimal digits (after any blank lines); anything else is a
// raw image.
Format DetectFormat(std::span<const std::uint8_t> file);

// Decodes a file as the given format, or as the detected one.
Decoding DecodeImage(std::span<const std::uint8_t> file, std::optional<Format> format = {});

Decoding DecodeRaw(std::span<const std::uint8_t> file);
Decoding DecodeBitstream(std::span<const std::uint8_t> file);
// Addresses at or beyond `largestImage` are an error: no flash of the board reaches them.
Decoding DecodeIntelHex(std::span<const std::uint8_t> file,
                        std::uint32_t largestImage = kLargestImage);

// Whether a .bit part name belongs to the XC3S series the board carries: "3s400pq208",
// "3s500efg320" (also written with "xc" before it, in any case).
bool IsBoardPart(std::string_view partName);

// Where the configuration sync word stands among an image's first kSyncSearchLength bytes.
// An image without it cannot configure the FPGA; one with it bit-reversed (55 99 AA 66) was
// made for a PROM that shifts bits out the other way.
enum class SyncWord { Found, BitReversed, Missing };
constexpr std::size_t kSyncSearchLength = 256;
SyncWord FindSyncWord(std::span<const std::uint8_t> image);

} // namespace imagefile
