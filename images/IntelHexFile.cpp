// Intel HEX (.mcs from the PROM file generator, .hex): one record a line,
//   :LLAAAATT<data>CC    length, 16-bit address, type, LL data bytes, checksum
// where all bytes from LL to CC sum to 0 modulo 256. Records: 00 data, 01 end of file,
// 02 extended segment address (base = value * 16), 04 extended linear address
// (base = value << 16), and 03/05, the start addresses of a program, which a flash image has
// no use for. Byte i of a data record goes to base + AAAA + i; addresses no record gives hold
// 0xFF, the value of erased flash.
#include "ImageFormatText.h"
#include "ImageFormats.h"

#include <cctype>

namespace imagefile {

namespace {

// The record types by their TT byte; Apply rejects any other value.
enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kStartSegmentAddress = 0x03,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

constexpr std::uint8_t kErased = 0xFF;
// A record of n data bytes is n + 5 bytes long, which is 2n + 10 hexadecimal digits after the ':'.
constexpr std::size_t kRecordOverhead = 5; // length, address (2), type, checksum

// One line as DecodeIntelHex hands it over: its 1-based number and the byte offset where it starts
// become a DecodeError's line and offset.
struct Line {
    std::uint32_t number = 0;
    std::uint64_t offset = 0;
    std::string_view text;  // without the line end and surrounding blanks
    std::size_t indent = 0; // blanks before the text, for the columns in messages
};

// '\n' is absent because lines are already cut at it; '\r' is here so that CRLF line ends trim
// away.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string CharText(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string("'") + c + "'";
    }
    return "the byte " + Hex(byte, 2);
}

// Only called on characters Parse has already checked with isxdigit; a letter of either case maps
// to 10-15.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string RecordName(std::uint8_t type) {
    switch (type) {
    case kEndOfFile:
        return "an end-of-file record (01)";
    case kExtendedSegmentAddress:
        return "an extended segment address record (02)";
    case kStartSegmentAddress:
        return "a start segment address record (03)";
    case kExtendedLinearAddress:
        return "an extended linear address record (04)";
    case kStartLinearAddress:
        return "a start linear address record (05)";
    default:
        return "a record";
    }
}

// Lines go to Take in file order, then Finish is called once. base, the end-of-file line and the
// written map carry over from line to line, so one decoder serves one file.
class HexDecoder {
public:
    explicit HexDecoder(std::uint32_t largestImage) : largestImage(largestImage) {}

    // Takes one line; false after an error.
    bool Take(const Line& line) {
        // Set first so that any Error below names this line.
        current = line;
        ++summary.lines;
        // Blank lines are counted, so later line numbers match the file, but they hold no record.
        if (line.text.empty()) {
            return true;
        }
        // Only a non-blank line gets here, so blank lines after the end-of-file record are
        // accepted.
        if (endOfFileLine != 0) {
            return Error("a record after the end-of-file record on line " +
                         std::to_string(endOfFileLine));
        }
        std::vector<std::uint8_t> record;
        return Parse(line.text, record) && Apply(record);
    }

    // The image, or the error of a file that ended without its end-of-file record.
    Decoding Finish(std::uint64_t fileSize) {
        // The first error Take met; DecodeIntelHex stops feeding lines after it.
        if (error) {
            return {std::nullopt, *error};
        }
        if (endOfFileLine == 0) {
            if (!sawRecord) {
                return {std::nullopt, {"no Intel HEX record in the file", 0, 0}};
            }
            // No single line is at fault here: the offset is the file's end and the line is the
            // last one read.
            return {std::nullopt,
                    {"the file ends at line " + std::to_string(summary.lines) +
                         " without an end-of-file record (:00000001FF): it may be cut short",
                     fileSize, summary.lines}};
        }
        // Take also counted any blank lines after the end-of-file record; the count ends at that
        // record.
        summary.lines = endOfFileLine;
        summary.lowestAddress = lowestAddress.value_or(0);
        DecodedImage image;
        image.format = Format::IntelHex;
        image.bytes = std::move(bytes);
        image.intelHex = summary;
        return {std::move(image), {}};
    }

private:
    bool Error(const std::string& message) {
        error = DecodeError{"line " + std::to_string(current.number) + ": " + message,
                            current.offset, current.number};
        return false;
    }

    bool Parse(std::string_view text, std::vector<std::uint8_t>& record) {
        // Take passes only non-empty text, so front() has a character.
        if (text.front() != ':') {
            return Error("a record begins with ':', this line begins with " +
                         CharText(text.front()));
        }
        const std::string_view digits = text.substr(1);
        for (std::size_t i = 0; i < digits.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(digits[i]))) {
                // The column is 1-based and counts the indent and the ':'. With no indent, the
                // first digit (i = 0) is column 2.
                return Error(CharText(digits[i]) + " at column " +
                             std::to_string(i + 2 + current.indent) +
                             " is not a hexadecimal digit");
            }
        }
        if (digits.size() % 2 != 0) {
            return Error("an odd number of hexadecimal digits (" + std::to_string(digits.size()) +
                         "): a record is made of whole bytes");
        }
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            record.push_back(
                static_cast<std::uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
        }
        // Fewer than five bytes cannot hold length, address, type and checksum; record[0] and the
        // rest are read only after this check.
        if (record.size() < kRecordOverhead) {
            return Error("the record is cut short: " + std::to_string(record.size()) +
                         " bytes, where even an empty record has length, address, type and "
                         "checksum (5 bytes)");
        }
        const std::size_t announced = record[0];
        if (record.size() != announced + kRecordOverhead) {
            return Error("the length byte announces " + std::to_string(announced) +
                         " data bytes, the record holds " +
                         std::to_string(record.size() - kRecordOverhead));
        }
        std::uint8_t sum = 0;
        // All bytes but the last one, the checksum, summed modulo 256.
        for (std::size_t i = 0; i + 1 < record.size(); ++i) {
            sum = static_cast<std::uint8_t>(sum + record[i]);
        }
        // The checksum that brings the total to 0 modulo 256. For :00000001FF the bytes sum to 01
        // and 0x100 - 01 gives FF; a sum of 0 gives 0x100, which the cast turns into 00.
        const auto expected = static_cast<std::uint8_t>(0x100 - sum);
        if (record.back() != expected) {
            return Error("checksum " + Hex(record.back(), 2) +
                         " does not match the record, whose bytes need " + Hex(expected, 2));
        }
        sawRecord = true;
        return true;
    }

    bool Apply(const std::vector<std::uint8_t>& record) {
        // After Parse the layout is fixed: [0] length, [1]-[2] address with its high byte first,
        // [3] type, then record[0] data bytes, then the checksum.
        const std::uint8_t type = record[3];
        const std::uint32_t address = (std::uint32_t{record[1]} << 8) | record[2];
        const std::span<const std::uint8_t> data(record.data() + 4, record[0]);
        switch (type) {
        case kData:
            return PlaceData(address, data);
        case kEndOfFile:
            // Kept so that Take refuses later records and Finish ends the line count here.
            endOfFileLine = current.number;
            return ExpectLength(type, data, 0);
        case kExtendedSegmentAddress:
            if (!ExpectLength(type, data, 2)) {
                return false;
            }
            // The segment value times 16: data 12 34 give a base of 0x12340.
            base = ((std::uint32_t{data[0]} << 8) | data[1]) << 4;
            return true;
        case kExtendedLinearAddress:
            if (!ExpectLength(type, data, 2)) {
                return false;
            }
            // The value as the upper 16 bits: data 00 01 give a base of 0x10000.
            base = ((std::uint32_t{data[0]} << 8) | data[1]) << 16;
            return true;
        case kStartSegmentAddress:
        case kStartLinearAddress:
            // A program's start address only has its length checked; it places nothing in the
            // image.
            return ExpectLength(type, data, 4);
        default:
            return Error("unknown record type " + Hex(type, 2) +
                         "; known are 00 data, 01 end of file, 02 extended segment address, "
                         "03 start segment address, 04 extended linear address, 05 start "
                         "linear address");
        }
    }

    bool ExpectLength(std::uint8_t type, std::span<const std::uint8_t> data, std::size_t length) {
        if (data.size() == length) {
            return true;
        }
        return Error(RecordName(type) + " holds " + std::to_string(length) +
                     (length == 1 ? " byte" : " bytes") + ", this one " +
                     std::to_string(data.size()));
    }

    bool PlaceData(std::uint32_t address, std::span<const std::uint8_t> data) {
        // Widened to 64 bits because base can reach 0xFFFF0000, and adding the address and data
        // length can pass 32 bits before the limit check.
        const std::uint64_t start = std::uint64_t{base} + address;
        const std::uint64_t end = start + data.size();
        // end is one past the last byte, so data ending exactly at largestImage fits. The message
        // names the first address beyond the limit: with largestImage 0x200000, 32 bytes at
        // 0x1FFFF0 are reported at 0x200000.
        if (end > largestImage) {
            return Error("data at address " + Hex(std::max<std::uint64_t>(start, largestImage), 6) +
                         " lies beyond the largest flash of the board (" + Count(largestImage) +
                         " bytes)");
        }
        // Growing fills any gap with 0xFF, erased flash, and marks it unwritten, so bytes reaches
        // only as far as the highest address written.
        if (end > bytes.size()) {
            bytes.resize(end, kErased);
            written.resize(end, false);
        }
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Records may overlap only where they agree; writing the same byte twice is accepted.
            if (written[start + i] && bytes[start + i] != data[i]) {
                return Error("address " + Hex(start + i, 6) +
                             " already holds other data from an earlier record");
            }
            bytes[start + i] = data[i];
            written[start + i] = true;
        }
        // An empty data record places nothing, so it leaves the lowest address alone, though it is
        // still counted below.
        if (!data.empty() && (!lowestAddress || start < *lowestAddress)) {
            lowestAddress = static_cast<std::uint32_t>(start);
        }
        ++summary.dataRecords;
        // Bytes written twice by agreeing records are counted each time.
        summary.dataBytes += static_cast<std::uint32_t>(data.size());
        return true;
    }

    std::uint32_t largestImage;
    Line current;
    // Set by 02 and 04 records and used for every data record after them, until the next one; 0
    // before any of them.
    std::uint32_t base = 0;
    std::uint32_t endOfFileLine = 0;
    bool sawRecord = false;
    std::vector<std::uint8_t> bytes;
    // Parallel to bytes: which addresses a record has set, to tell an overlap from an erased gap.
    std::vector<bool> written;
    IntelHexSummary summary;
    std::optional<std::uint32_t> lowestAddress;
    std::optional<DecodeError> error;
};

} // namespace

Decoding DecodeIntelHex(std::span<const std::uint8_t> file, std::uint32_t largestImage) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    HexDecoder decoder(largestImage);
    std::uint32_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // find gives npos on a last line without '\n', and min turns that into the text's end.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view raw = text.substr(start, end - start);
        const std::string_view trimmed = Trim(raw);
        // The leading blanks that Trim removed, for the column numbers in Parse's messages.
        const auto indent = static_cast<std::size_t>(trimmed.data() - raw.data());
        // Numbers start at 1; the offset is where the line begins, not where in it the fault lies.
        if (!decoder.Take({++number, start, trimmed, indent})) {
            break;
        }
        // Past the '\n', so a file ending with '\n' yields no extra empty line.
        start = end + 1;
    }
    return decoder.Finish(file.size());
}

} // namespace imagefile
