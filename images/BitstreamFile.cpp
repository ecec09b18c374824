// The .bit file: a header of tagged fields, then the configuration data.
//
//   00 09  0F F0 0F F0 0F F0 0F F0 00     a marker field
//   00 01                                 then the keys, each one byte:
//   'a' <len:2> design name, NUL-ended    e.g. "top.ncd;UserID=0xFFFFFFFF"
//   'b' <len:2> part name                 e.g. "3s400pq208"
//   'c' <len:2> date                      'd' <len:2> time
//   'e' <len:4> the configuration data, exactly len bytes to the end of the file
//
// Lengths are big-endian. Only the data reaches the flash.
#include "ImageFormatText.h"
#include "ImageFormats.h"

#include <algorithm>
#include <array>

namespace imagefile {

namespace {

// Compared at offset 0 byte for byte and read as one block, not as a length and a value.
constexpr std::array<std::uint8_t, 11> kMarkerField = {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0,
                                                       0x0F, 0xF0, 0x0F, 0xF0, 0x00};
constexpr std::array<std::uint8_t, 2> kKeysStart = {0x00, 0x01};

struct TextField {
    char key;
    const char* name;
};
constexpr std::array<TextField, 4> kTextFields = {
    {{'a', "design name"}, {'b', "part name"}, {'c', "date"}, {'d', "time"}}};
constexpr char kDataKey = 'e';

// Every failure here carries an offset into the file and no line number (0), since a .bit file has
// no lines.
Decoding Fail(std::uint64_t offset, std::string message) {
    return {std::nullopt, {std::move(message), offset, 0}};
}

// Header text as printable ASCII: a trailing NUL dropped, any other unprintable byte as \xNN.
std::string Printable(std::span<const std::uint8_t> bytes) {
    // Drops every trailing NUL, not only one: "ab\0\0" gives "ab"; a NUL inside the text stays,
    // escaped as \x00.
    while (!bytes.empty() && bytes.back() == 0) {
        bytes = bytes.first(bytes.size() - 1);
    }
    std::string text;
    for (const std::uint8_t c : bytes) {
        // The backslash is escaped as well, so every backslash in the result starts an escape; the
        // buffer holds the four characters of \xNN and the terminator.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// "top.ncd;UserID=0xFFFFFFFF" (later tools add ";Version=...").
void SplitDesignField(const std::string& field, BitstreamHeader& header) {
    // With no ';' the whole field is the design name and the loop never runs. Each entry after a
    // ';' is checked; a later UserID= overrides an earlier one, and without any, userId is left as
    // it was.
    const std::size_t firstSeparator = field.find(';');
    header.designName = field.substr(0, firstSeparator);
    for (std::size_t at = firstSeparator; at != std::string::npos;) {
        const std::size_t next = field.find(';', at + 1);
        const std::string entry =
            field.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (entry.rfind("UserID=", 0) == 0) {
            header.userId = entry.substr(7);
        }
        at = next;
    }
}

// Reads the file front to back; every read names what it reads, for the message when the file
// ends before it.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> file) : file(file) {}

    std::uint64_t Offset() const { return offset; }
    std::uint64_t Remaining() const { return file.size() - offset; }
    const std::optional<DecodeError>& Error() const { return error; }

    // After the first failure every read returns an empty span and leaves the offset where it was,
    // so a run of reads needs one error check at the end. A short read records the file's end as
    // the error offset.
    std::span<const std::uint8_t> Bytes(std::uint64_t count, const std::string& what) {
        if (error) {
            return {};
        }
        if (count > Remaining()) {
            error = DecodeError{"the file is cut short: " + what + " at offset " + Hex(offset) +
                                    " needs " + Count(count) + (count == 1 ? " byte" : " bytes") +
                                    ", the file ends at offset " + Hex(file.size()),
                                file.size(), 0};
            return {};
        }
        const auto bytes = file.subspan(offset, count);
        offset += count;
        return bytes;
    }
    std::uint32_t Number(std::size_t width, const std::string& what) {
        std::uint32_t value = 0;
        // Big-endian over width bytes; a failed read yields no bytes and so the value 0.
        for (const std::uint8_t byte : Bytes(width, what)) {
            value = (value << 8) | byte;
        }
        return value;
    }

private:
    std::span<const std::uint8_t> file;
    std::uint64_t offset = 0;
    std::optional<DecodeError> error;
};

const TextField* FindTextField(char key) {
    const auto found = std::find_if(kTextFields.begin(), kTextFields.end(),
                                    [&](const TextField& field) { return field.key == key; });
    return found == kTextFields.end() ? nullptr : &*found;
}

// A printable key is shown as the quoted character with its hex value, any other key only in hex.
std::string KeyText(std::uint8_t key) {
    if (key >= 0x20 && key < 0x7F) {
        return std::string("'") + static_cast<char>(key) + "' (" + Hex(key, 2) + ")";
    }
    return Hex(key, 2);
}

} // namespace

Decoding DecodeBitstream(std::span<const std::uint8_t> file) {
    Reader reader(file);
    // Only as many bytes as the file holds are compared, so a file that is a prefix of the marker
    // passes here and gets the cut-short message from the read below, not "not a bitstream".
    const std::size_t markerPresent = std::min(file.size(), kMarkerField.size());
    if (!std::equal(file.begin(), file.begin() + markerPresent, kMarkerField.begin())) {
        return Fail(0, "not a bitstream: a .bit file begins with the field "
                       "00 09 0F F0 0F F0 0F F0 0F F0 00 at offset 0x0");
    }
    reader.Bytes(kMarkerField.size(), "the .bit marker field");
    if (reader.Error()) {
        return {std::nullopt, *reader.Error()};
    }
    const std::uint64_t keysStartOffset = reader.Offset();
    const auto keysStart = reader.Bytes(kKeysStart.size(), "the 00 01 before the header fields");
    if (reader.Error()) {
        return {std::nullopt, *reader.Error()};
    }
    // The read above succeeded, so both bytes indexed in the message exist.
    if (!std::equal(keysStart.begin(), keysStart.end(), kKeysStart.begin())) {
        return Fail(keysStartOffset, "the bitstream header holds " + Hex(keysStart[0], 2) + " " +
                                         Hex(keysStart[1], 2) + " at offset " +
                                         Hex(keysStartOffset) + " where 00 01 belongs");
    }

    BitstreamHeader header;
    // One slot per text field in kTextFields order; a set slot means the field was seen, which
    // rejects repeats and lets the data key demand all four.
    std::array<std::optional<std::string>, kTextFields.size()> texts;
    for (;;) {
        const std::uint64_t keyOffset = reader.Offset();
        const auto keyByte = reader.Bytes(1, "the next header field's key");
        if (reader.Error()) {
            return {std::nullopt, *reader.Error()};
        }
        const char key = static_cast<char>(keyByte[0]);
        // The data key ends the header; 'a' to 'd' may come in any order before it, each exactly
        // once.
        if (key == kDataKey) {
            for (std::size_t i = 0; i < kTextFields.size(); ++i) {
                if (!texts[i]) {
                    return Fail(keyOffset, std::string("the bitstream header has no ") +
                                               kTextFields[i].name + " field ('" +
                                               kTextFields[i].key +
                                               "'): the data length ('e') "
                                               "follows at offset " +
                                               Hex(keyOffset));
                }
            }
            break;
        }
        const TextField* field = FindTextField(key);
        if (field == nullptr) {
            return Fail(keyOffset, "unknown bitstream header field " + KeyText(keyByte[0]) +
                                       " at offset " + Hex(keyOffset) +
                                       ": the fields are 'a' to 'e'");
        }
        // The slot index is the field's position in kTextFields.
        auto& text = texts[static_cast<std::size_t>(field - kTextFields.data())];
        if (text) {
            return Fail(keyOffset, std::string("the bitstream header gives its ") + field->name +
                                       " field ('" + field->key + "') twice: again at offset " +
                                       Hex(keyOffset));
        }
        const std::string what =
            std::string("the ") + field->name + " field ('" + field->key + "')";
        // If the length cannot be read it comes back 0, and the text read is skipped because of
        // the recorded error, which the check below reports. A length of 0 is allowed and gives an
        // empty field that still counts as given.
        const std::uint32_t length = reader.Number(2, "the length of " + what);
        text = Printable(reader.Bytes(length, what));
        if (reader.Error()) {
            return {std::nullopt, *reader.Error()};
        }
    }

    const std::uint64_t lengthOffset = reader.Offset();
    header.dataLength = reader.Number(4, "the data length ('e')");
    if (reader.Error()) {
        return {std::nullopt, *reader.Error()};
    }
    header.dataOffset = static_cast<std::uint32_t>(reader.Offset());
    // The data must fill the rest of the file exactly. Example: data at 0x60 announced as 0x100
    // bytes; a file of 0x140 bytes leaves 0xE0, so the data is cut short and the error points at
    // the file's end 0x140; a file of 0x180 leaves 0x120, and the error points at 0x160, where the
    // extra bytes begin.
    if (reader.Remaining() != header.dataLength) {
        const bool shorter = reader.Remaining() < header.dataLength;
        return Fail(shorter ? file.size() : std::uint64_t{header.dataOffset} + header.dataLength,
                    std::string(shorter ? "the configuration data is cut short"
                                        : "the file goes on past the configuration data") +
                        ": the header's data length at offset " + Hex(lengthOffset) + " is " +
                        Count(header.dataLength) + " bytes, the file holds " +
                        Count(reader.Remaining()) + " bytes from offset " + Hex(header.dataOffset));
    }
    // All four slots are set here, since the loop breaks only after checking them.
    SplitDesignField(*texts[0], header);
    header.partName = *texts[1];
    header.date = *texts[2];
    header.time = *texts[3];

    DecodedImage image;
    image.format = Format::Bitstream;
    // By the check above this copies exactly dataLength bytes.
    image.bytes.assign(file.begin() + header.dataOffset, file.end());
    image.bitstream = std::move(header);
    return {std::move(image), {}};
}

} // namespace imagefile
