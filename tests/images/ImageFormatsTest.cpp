// Configuration files turned into the raw image for the flash: detection, the .bit header, the
// Intel HEX records, and what each kind of damage gives.
#include "images/ImageFormats.h"
#include "ImageFileBuilders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace imagetest;
using imagefile::DecodeImage;
using imagefile::Format;

namespace {

// Copies the characters only, with no terminating NUL.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Filled(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

// first is taken by value so the appended copy can be returned without touching the caller's
// bytes.
Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// 40 data bytes, the length the offsets table below assumes for the default .bit.
const Bytes kData = ConfigurationImage(40, 7);

// ---- What a file is, by its content ----

struct DetectionCase {
    const char* name;
    Bytes file;
    Format format;
};
void PrintTo(const DetectionCase& c, std::ostream* out) {
    *out << c.name;
}

class Detection : public ::testing::TestWithParam<DetectionCase> {};

// Only the content decides, with no file name. A 4-byte .bit marker is enough. Intel HEX may
// follow blank lines and spaces. A ':' followed by binary bytes, plain text, and an empty file all
// fall back to Raw.
TEST_P(Detection, TellsTheFormatByTheFirstBytes) {
    EXPECT_EQ(imagefile::DetectFormat(GetParam().file), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Detection,
    ::testing::Values(
        DetectionCase{"bit", BitFile({.data = kData}), Format::Bitstream},
        DetectionCase{"bit cut after its marker", Bytes{0x00, 0x09, 0x0F, 0xF0}, Format::Bitstream},
        DetectionCase{"mcs", HexFile({HexRecord(0, 0, {1}), HexEndOfFile()}), Format::IntelHex},
        DetectionCase{"mcs after blank lines", Join(Text("\r\n\n  "), Text(":0000")),
                      Format::IntelHex},
        DetectionCase{"configuration image", ConfigurationImage(64), Format::Raw},
        DetectionCase{"colon then binary", Bytes{':', 0xAA, 0x99}, Format::Raw},
        DetectionCase{"text", Text("hello\n"), Format::Raw},
        DetectionCase{"empty", Bytes{}, Format::Raw}));

// ---- Files that decode, and the image each must give ----

struct ImageCase {
    // forced, when set, skips detection and decodes as that format. Forcing Raw on a .bit passes
    // the whole file through, header included.
    const char* name;
    Bytes file;
    Bytes image;
    std::optional<Format> forced = std::nullopt;
};
void PrintTo(const ImageCase& c, std::ostream* out) {
    *out << c.name;
}

class Images : public ::testing::TestWithParam<ImageCase> {};

TEST_P(Images, GiveTheRawImageForAddressZero) {
    const auto decoding = DecodeImage(GetParam().file, GetParam().forced);
    ASSERT_TRUE(decoding.Succeeded()) << decoding.error.message;
    EXPECT_EQ(decoding.image->bytes, GetParam().image);
}

// kBlock is 16 bytes and kRun 100. kRun is long enough to span several HEX records.
const Bytes kBlock = ConfigurationImage(16, 3);
const Bytes kRun = ConfigurationImage(100, 4);

INSTANTIATE_TEST_SUITE_P(Raw, Images,
                         ::testing::Values(ImageCase{"as it stands", kRun, kRun},
                                           ImageCase{"forced on a bit", BitFile({.data = kData}),
                                                     BitFile({.data = kData}), Format::Raw}));

// The last case gives field 'a' a length of 3 and the text "top" with no NUL after it. That still
// decodes, so the terminator is not required.
INSTANTIATE_TEST_SUITE_P(
    Bit, Images,
    ::testing::Values(
        ImageCase{"only the data", BitFile({.data = kData}), kData},
        ImageCase{"empty data", BitFile({.data = {}}), Bytes{}},
        ImageCase{"empty text fields",
                  BitFile({.design = "", .part = "3s50", .date = "", .time = "", .data = kData}),
                  kData},
        ImageCase{"text fields without their NUL",
                  Concat({BitMarker(), Bytes{'a', 0, 3, 't', 'o', 'p'}, BitTextField('b', "3s50"),
                          BitTextField('c', "d"), BitTextField('d', "t"), BitDataField(40, kData)}),
                  kData}));

// Record type 04 sets the upper 16 address bits: 00 01 gives 0x10000 + 0x0010 = 0x10010. Type 02
// gives a segment times 16: 0x1000 * 16 + 4 = 0x10004. Gaps become 0xFF. Start address records (03
// and 05) add no bytes. The same address written twice passes only when the byte is the same.
INSTANTIATE_TEST_SUITE_P(
    Mcs, Images,
    ::testing::Values(
        ImageCase{"data at zero", HexFile({HexRecord(0, 0, kBlock), HexEndOfFile()}), kBlock},
        ImageCase{"gap filled with 0xFF",
                  HexFile({HexRecord(0, 0, {1, 2}), HexRecord(0, 6, {3}), HexEndOfFile()}),
                  Bytes{1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 3}},
        ImageCase{"records out of order",
                  HexFile({HexRecord(0, 2, {3, 4}), HexRecord(0, 0, {1, 2}), HexEndOfFile()}),
                  Bytes{1, 2, 3, 4}},
        ImageCase{"data not at zero placed by its address",
                  HexFile({HexRecord(0, 0x0100, kBlock), HexEndOfFile()}),
                  Join(Filled(0x100, 0xFF), kBlock)},
        ImageCase{
            "extended linear address",
            HexFile({HexRecord(4, 0, {0x00, 0x01}), HexRecord(0, 0x0010, {0xAB}), HexEndOfFile()}),
            Join(Filled(0x10010, 0xFF), {0xAB})},
        ImageCase{
            "extended segment address",
            HexFile({HexRecord(2, 0, {0x10, 0x00}), HexRecord(0, 0x0004, {0xCD}), HexEndOfFile()}),
            Join(Filled(0x10004, 0xFF), {0xCD})},
        ImageCase{"linear address back to zero",
                  HexFile({HexRecord(4, 0, {0, 1}), HexRecord(0, 0, {9}), HexRecord(4, 0, {0, 0}),
                           HexRecord(0, 0, {8}), HexEndOfFile()}),
                  Join(Join({8}, Filled(0xFFFF, 0xFF)), {9})},
        ImageCase{"data across a 64 KiB boundary", HexFile([] {
                      // HexDataRecords writes 100 bytes from 0xFFF0, across 0x10000. The expected
                      // image shows them land contiguously after 0xFFF0 bytes of 0xFF.
                      auto lines = HexDataRecords(0xFFF0, kRun);
                      lines.push_back(HexEndOfFile());
                      return lines;
                  }()),
                  Join(Filled(0xFFF0, 0xFF), kRun)},
        ImageCase{"start addresses ignored",
                  HexFile({HexRecord(3, 0, {0, 0, 1, 0}), HexRecord(0, 0, {7}),
                           HexRecord(5, 0, {0, 0, 0, 0}), HexEndOfFile()}),
                  Bytes{7}},
        ImageCase{"the same byte twice",
                  HexFile({HexRecord(0, 0, {5, 6}), HexRecord(0, 1, {6}), HexEndOfFile()}),
                  Bytes{5, 6}},
        ImageCase{"lower case, LF, blank lines, trailing blanks",
                  Text("\n:02000000abcd86  \n\n:00000001ff\n\n"), Bytes{0xAB, 0xCD}},
        ImageCase{"no line end after the last record", Text(":0100000042BD\r\n:00000001FF"),
                  Bytes{0x42}},
        ImageCase{"only the end-of-file record", HexFile({HexEndOfFile()}), Bytes{}},
        ImageCase{"forced, after a blank line",
                  Join(Text("\r\n"), HexFile({HexRecord(0, 0, {1}), HexEndOfFile()})), Bytes{1},
                  Format::IntelHex}));

// The design field splits at ';'. Text before the first ';' is the design name, and userId is the
// value after "UserID=". The data ends the file, so its offset is the file size minus its length.
TEST(Bitstream, HeaderFieldsAreReadAsWritten) {
    const Bytes file = BitFile({.design = "ostrum_top.ncd;UserID=0x1234ABCD;Version=14.7",
                                .part = "3s500efg320",
                                .date = "2011/10/04",
                                .time = "09:15:00",
                                .data = kData});
    const auto decoding = DecodeImage(file);
    ASSERT_TRUE(decoding.Succeeded()) << decoding.error.message;
    ASSERT_TRUE(decoding.image->bitstream);
    const auto& header = *decoding.image->bitstream;
    EXPECT_EQ(header.designName, "ostrum_top.ncd");
    EXPECT_EQ(header.userId, "0x1234ABCD");
    EXPECT_EQ(header.partName, "3s500efg320");
    EXPECT_EQ(header.date, "2011/10/04");
    EXPECT_EQ(header.time, "09:15:00");
    EXPECT_EQ(header.dataLength, kData.size());
    EXPECT_EQ(header.dataOffset, file.size() - kData.size());
    EXPECT_EQ(decoding.image->format, Format::Bitstream);
}

// The escape byte and the two UTF-8 bytes show as \xHH in upper case, while printable "[2J" stays.
// A design field without UserID gives an empty userId.
TEST(Bitstream, UnprintableHeaderBytesAreShownEscaped) {
    const auto decoding = DecodeImage(BitFile({.design = "top\x1b[2J\xc3\xa9.ncd", .data = kData}));
    ASSERT_TRUE(decoding.Succeeded()) << decoding.error.message;
    EXPECT_EQ(decoding.image->bitstream->designName, "top\\x1B[2J\\xC3\\xA9.ncd");
    EXPECT_EQ(decoding.image->bitstream->userId, "");
}

// 9 lines are the 04 record, the 7 data records and the end-of-file record. The image is 0x20 +
// 100 = 132 bytes because the 32 bytes below 0x20 are filled with 0xFF.
TEST(IntelHex, SummaryCountsTheRecords) {
    auto lines = HexDataRecords(0x20, kRun); // one 04 record, seven data records
    lines.push_back(HexEndOfFile());
    const auto decoding = DecodeImage(HexFile(lines));
    ASSERT_TRUE(decoding.Succeeded()) << decoding.error.message;
    const auto& summary = *decoding.image->intelHex;
    EXPECT_EQ(summary.lines, 9u);
    EXPECT_EQ(summary.dataRecords, 7u);
    EXPECT_EQ(summary.dataBytes, kRun.size());
    EXPECT_EQ(summary.lowestAddress, 0x20u);
    EXPECT_EQ(decoding.image->bytes.size(), 0x20 + kRun.size());
}

// ---- Damaged files: the error, where it lies, and what it says ----

struct ErrorCase {
    // offset is a byte offset in the file. line counts from 1 for Intel HEX and stays 0 for .bit
    // errors and for errors about the file as a whole.
    const char* name;
    Bytes file;
    std::string says;         // a part of the message
    std::uint64_t offset = 0; // where the fault lies
    std::uint32_t line = 0;   // for Intel HEX
    std::optional<Format> forced = std::nullopt;
};
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// The message is matched by a substring, while offset and line must match exactly.
TEST_P(Errors, NameWhatAndWhere) {
    const auto decoding = DecodeImage(GetParam().file, GetParam().forced);
    ASSERT_FALSE(decoding.Succeeded());
    EXPECT_NE(decoding.error.message.find(GetParam().says), std::string::npos)
        << decoding.error.message;
    EXPECT_EQ(decoding.error.offset, GetParam().offset) << decoding.error.message;
    EXPECT_EQ(decoding.error.line, GetParam().line) << decoding.error.message;
}

// The default .bit is 94 header bytes plus the 40 data bytes, 134 in all. Sizes below that cut it.
Bytes BitCutAt(std::size_t size) {
    Bytes file = BitFile({.data = kData});
    file.resize(size);
    return file;
}

// Offsets in the default .bit: marker 0-12, 'a' 13-48, 'b' 49-62 (its text from 52), 'c' 63-76,
// 'd' 77-88, 'e' 89 with the length at 90, the data from 94 (0x5E). In the small ones: 'a' 13-17,
// 'b' 18-25, 'c' 26-30, 'd' 31-35, 'e' 36 with the length at 37 (0x25), the data from 41 (0x29).
INSTANTIATE_TEST_SUITE_P(
    Bit, Errors,
    ::testing::Values(
        ErrorCase{"forced on a raw image", ConfigurationImage(64),
                  "not a bitstream: a .bit file begins with the field 00 09 0F F0", 0, 0,
                  Format::Bitstream},
        ErrorCase{"cut in the marker", BitCutAt(6),
                  "cut short: the .bit marker field at offset 0x0 needs 11 bytes, the file ends "
                  "at offset 0x6",
                  6},
        ErrorCase{"cut in the part name", BitCutAt(60),
                  "cut short: the part name field ('b') at offset 0x34 needs 11 bytes, the file "
                  "ends at offset 0x3C",
                  60},
        ErrorCase{"cut in the data length", BitCutAt(92),
                  "cut short: the data length ('e') at offset 0x5A needs 4 bytes", 92},
        ErrorCase{"cut after a field", BitCutAt(77),
                  "cut short: the next header field's key at offset 0x4D needs 1 byte", 77},
        ErrorCase{"cut in the data", BitCutAt(130),
                  "the configuration data is cut short: the header's data length at offset "
                  "0x5A is 40 bytes, the file holds 36 bytes from offset 0x5E",
                  130},
        ErrorCase{"data length too short",
                  Concat({BitMarker(), BitTextField('a', "t"), BitTextField('b', "3s50"),
                          BitTextField('c', "d"), BitTextField('d', "t"), BitDataField(39, kData)}),
                  "the file goes on past the configuration data: the header's data length at "
                  "offset 0x25 is 39 bytes, the file holds 40 bytes from offset 0x29",
                  0x29 + 39},
        ErrorCase{"missing date",
                  Concat({BitMarker(), BitTextField('a', "t"), BitTextField('b', "3s50"),
                          BitTextField('d', "t"), BitDataField(40, kData)}),
                  "the bitstream header has no date field ('c'): the data length ('e') follows "
                  "at offset 0x1F",
                  0x1F},
        ErrorCase{"unknown field",
                  Concat({BitMarker(), BitTextField('a', "t"), BitTextField('x', "?"),
                          BitDataField(40, kData)}),
                  "unknown bitstream header field 'x' (0x78) at offset 0x12", 0x12},
        ErrorCase{"field given twice",
                  Concat({BitMarker(), BitTextField('a', "t"), BitTextField('b', "3s50"),
                          BitTextField('b', "3s50"), BitDataField(40, kData)}),
                  "gives its part name field ('b') twice: again at offset 0x1A", 0x1A},
        ErrorCase{"no 00 01 before the fields",
                  Concat({Bytes{0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00,
                                0x00, 0x02},
                          BitTextField('a', "t")}),
                  "holds 0x00 0x02 at offset 0xB where 00 01 belongs", 0xB}));

// A 16-byte record line of 43 characters. The expected offsets below count from its size plus the
// line end.
const std::string kData16 = HexRecord(0, 0, Filled(16, 0x11));

// Offsets point at the start of the line at fault, or at the file's end when a record is missing.
// For example, 15 is ":0100000042BD\r\n" and 12 is ":00000001FF\n". The checksum case sums
// 02+00+10+00+01+02 = 0x15 and needs 0x100 - 0x15 = 0xEB. A 19-character prefix of the 16-byte
// record holds 9 bytes: 4 of header, 4 of data, and one taken as the checksum.
INSTANTIATE_TEST_SUITE_P(
    Mcs, Errors,
    ::testing::Values(
        ErrorCase{"wrong checksum", Text(kData16 + "\r\n:0200100001027A\r\n:00000001FF\r\n"),
                  "line 2: checksum 0x7A does not match the record, whose bytes need 0xEB",
                  kData16.size() + 2, 2},
        ErrorCase{"no end-of-file record", HexFile({kData16, HexRecord(0, 16, {1})}),
                  "the file ends at line 2 without an end-of-file record (:00000001FF): it may "
                  "be cut short",
                  60, 2},
        ErrorCase{"record cut short", Text(kData16 + "\n" + kData16.substr(0, 19) + "\n"),
                  "line 2: the length byte announces 16 data bytes, the record holds 4",
                  kData16.size() + 1, 2},
        ErrorCase{"length byte too large", Text(":030000000102F8\n:00000001FF\n"),
                  "line 1: the length byte announces 3 data bytes, the record holds 2", 0, 1},
        ErrorCase{"shorter than any record", Text(":00000001\n"),
                  "line 1: the record is cut short: 4 bytes", 0, 1},
        ErrorCase{"unknown record type", Text(":00000006FA\n:00000001FF\n"),
                  "line 1: unknown record type 0x06", 0, 1},
        ErrorCase{"not a hex digit", Text(":0100000G42BD\n"),
                  "line 1: 'G' at column 9 is not a hexadecimal digit", 0, 1},
        ErrorCase{"odd number of digits", Text("\n:0100000042BD0\n"),
                  "line 2: an odd number of hexadecimal digits (13)", 1, 2},
        ErrorCase{"a line without a colon", Text(":0100000042BD\r\n0100000042BD\r\n"),
                  "line 2: a record begins with ':', this line begins with '0'", 15, 2},
        ErrorCase{"a record after the end", Text(":00000001FF\n:0100000042BD\n"),
                  "line 2: a record after the end-of-file record on line 1", 12, 2},
        ErrorCase{"end-of-file with data", HexFile({HexRecord(1, 0, {1})}),
                  "line 1: an end-of-file record (01) holds 0 bytes, this one 1", 0, 1},
        ErrorCase{"linear address of three bytes", HexFile({HexRecord(4, 0, {0, 1, 2})}),
                  "line 1: an extended linear address record (04) holds 2 bytes, this one 3", 0, 1},
        ErrorCase{"segment address of one byte", HexFile({HexRecord(2, 0, {0})}),
                  "line 1: an extended segment address record (02) holds 2 bytes, this one 1", 0,
                  1},
        ErrorCase{"beyond the largest flash",
                  HexFile({HexRecord(4, 0, {0x00, 0x20}), HexRecord(0, 0, {1})}),
                  "line 2: data at address 0x200000 lies beyond the largest flash of the board "
                  "(2,097,152 bytes)",
                  17, 2},
        ErrorCase{"two records for one address",
                  HexFile({HexRecord(0, 0, {1, 2}), HexRecord(0, 1, {3}), HexEndOfFile()}),
                  "line 2: address 0x000001 already holds other data from an earlier record", 17,
                  2},
        ErrorCase{"no records", Text("\r\n\r\n"), "no Intel HEX record in the file", 0, 0,
                  Format::IntelHex},
        ErrorCase{"forced on a raw image", ConfigurationImage(64),
                  "line 1: a record begins with ':', this line begins with the byte 0xFF", 0, 1,
                  Format::IntelHex}));

// ---- Checks on what an image holds ----

TEST(BoardPart, OnlyTheXc3sSeries) {
    // Case and the XC prefix are optional, and a name without its package still counts. A leading
    // space, a bare "3s" and other families fail.
    for (const char* part : {"3s400pq208", "3s500efg320", "3s50vq100", "XC3S200FT256", "3S1000"}) {
        EXPECT_TRUE(imagefile::IsBoardPart(part)) << part;
    }
    for (const char* part : {"6slx9tqg144", "xc6slx9", "3s", "", "4vlx25ff668", " 3s400"}) {
        EXPECT_FALSE(imagefile::IsBoardPart(part)) << part;
    }
}

TEST(SyncWord, IsLookedForInTheFirstBytes) {
    using imagefile::SyncWord;
    const Bytes sync = {0xAA, 0x99, 0x55, 0x66};
    // Places word after offset bytes of 0xFF and adds 64 zero bytes. Found at 252 and missing at
    // 253 mean the four bytes must lie within the first 256.
    const auto at = [&](std::size_t offset, const Bytes& word) {
        return Join(Join(Filled(offset, 0xFF), word), Filled(64, 0));
    };
    EXPECT_EQ(imagefile::FindSyncWord(ConfigurationImage(100)), SyncWord::Found);
    EXPECT_EQ(imagefile::FindSyncWord(at(252, sync)), SyncWord::Found);
    EXPECT_EQ(imagefile::FindSyncWord(at(253, sync)), SyncWord::Missing);
    EXPECT_EQ(imagefile::FindSyncWord(at(4, {0x55, 0x99, 0xAA, 0x66})), SyncWord::BitReversed);
    EXPECT_EQ(imagefile::FindSyncWord(Text("design.bit")), SyncWord::Missing);
    EXPECT_EQ(imagefile::FindSyncWord({}), SyncWord::Missing);
}

// Letter case is ignored. Both mcs and hex give Intel HEX, and an unknown or empty name gives
// nullopt.
TEST(FormatNames, AsTheUserWritesThem) {
    EXPECT_EQ(imagefile::FormatFromName("bin"), Format::Raw);
    EXPECT_EQ(imagefile::FormatFromName("BIT"), Format::Bitstream);
    EXPECT_EQ(imagefile::FormatFromName("mcs"), Format::IntelHex);
    EXPECT_EQ(imagefile::FormatFromName("hex"), Format::IntelHex);
    EXPECT_EQ(imagefile::FormatFromName("elf"), std::nullopt);
    EXPECT_EQ(imagefile::FormatFromName(""), std::nullopt);
}

} // namespace
