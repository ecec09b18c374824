// What an image holds: a configuration stream walked to its part and length, erased flash, other
// data; and a stream that cannot be walked, which is still a configuration with its part unknown.
#include "images/ConfigurationStream.h"
#include "ImageFileBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace imagetest;
using imagefile::ContentsKind;
using imagefile::DescribeContents;

namespace {

// Writes the word big-endian, most significant byte first: 0x80000000 at 24 puts 80 00 00 00 into
// bytes 24 to 27. Nothing checks the bounds, so offset + 4 must not pass the end of bytes.
void PutWordAt(Bytes& bytes, std::size_t offset, std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(word >> (24 - 8 * i));
    }
}

// The walk stops where the stream ends, so the erased bytes after it leave kind, part and length
// as they are. freeFrom rounds the length up to a 64 KiB unit by default. 32,700 FDRI words are
// 130,800 bytes, past 65,536 but within 131,072, so the next free unit starts at 131,072.
TEST(ConfigurationStream, IsWalkedToItsPartAndLengthWhateverFollowsIt) {
    const Bytes stream = ConfigurationStream({.fdriWords = 32700});
    Bytes flash = stream;
    // Pads with 0xFF up to 200,000 bytes, as a read-back of a larger flash would give.
    flash.resize(200000, 0xFF); // the flash after it, erased
    for (const Bytes& image : {stream, flash}) {
        const auto contents = DescribeContents(image);
        EXPECT_EQ(contents.kind, ContentsKind::Configuration);
        EXPECT_EQ(contents.part, "XC3S200");
        EXPECT_EQ(contents.length, stream.size());
        EXPECT_EQ(contents.freeFrom, 131072u) << "the next 64 KiB sector";
        EXPECT_EQ(contents.note, "");
    }
    // The second argument sets the rounding unit. (n + 2047) / 2048 * 2048 rounds the length up to
    // the next multiple of 2048.
    EXPECT_EQ(DescribeContents(flash, 2048).freeFrom, (stream.size() + 2047) / 2048 * 2048)
        << "a DataFlash's block of 8 pages";
    // 16,360 words are 65,440 bytes, and with the packets around them the stream ends exactly at
    // 65,536. A length already on a boundary is not pushed to the next unit.
    EXPECT_EQ(DescribeContents(ConfigurationStream({.fdriWords = 16360})).freeFrom, 65536u)
        << "a stream that ends on the unit's boundary";
}

// The last pair differs from 0x0141C093 only in its top four bits and still names XC3S400, so
// those bits play no part in the lookup. FindIdcode still returns the word as it stands, top bits
// included.
TEST(ConfigurationStream, TheIdcodeNamesThePartWhateverTheRevision) {
    const std::vector<std::pair<std::uint32_t, const char*>> parts = {
        {0x0140D093, "XC3S50"},   {0x01414093, "XC3S200"},  {0x0141C093, "XC3S400"},
        {0x01428093, "XC3S1000"}, {0x01434093, "XC3S1500"}, {0x01440093, "XC3S2000"},
        {0x01448093, "XC3S4000"}, {0x01450093, "XC3S5000"}, {0x5141C093, "XC3S400"}};
    for (const auto& [idcode, name] : parts) {
        const auto contents = DescribeContents(ConfigurationStream({.idcode = idcode}));
        EXPECT_EQ(contents.part, name) << std::hex << idcode;
        EXPECT_EQ(imagefile::FindIdcode(ConfigurationStream({.idcode = idcode})), idcode);
    }
    // An IDCODE outside the table still lets the walk finish. The length stays known, the part is
    // nullopt, and the note quotes the code.
    const auto unknown = DescribeContents(ConfigurationStream({.idcode = 0x01C10093}));
    EXPECT_EQ(unknown.kind, ContentsKind::Configuration);
    EXPECT_EQ(unknown.part, std::nullopt);
    EXPECT_EQ(unknown.length, ConfigurationStream().size());
    EXPECT_EQ(unknown.note, "its IDCODE 0x01C10093 names no Spartan-3 part");
}

// name labels the generated test and its printout. note is the exact text DescribeContents must
// give.
struct UnwalkableCase {
    const char* name;
    Bytes image;
    std::string note;
};
// Without this, gtest would dump the whole image byte by byte in failure messages.
void PrintTo(const UnwalkableCase& c, std::ostream* out) {
    *out << c.name;
}

class Unwalkable : public ::testing::TestWithParam<UnwalkableCase> {};

// The sync word alone makes the image a configuration. A walk that stops leaves part, length and
// freeFrom all unknown, even where the IDCODE lay before the stop.
TEST_P(Unwalkable, IsAConfigurationWithItsPartUnknownAndWhereTheWalkStopped) {
    const auto contents = DescribeContents(GetParam().image);
    EXPECT_EQ(contents.kind, ContentsKind::Configuration);
    EXPECT_EQ(contents.part, std::nullopt);
    EXPECT_EQ(contents.length, std::nullopt);
    EXPECT_EQ(contents.freeFrom, std::nullopt);
    EXPECT_EQ(contents.note, GetParam().note);
}

// The default stream is 4,096 bytes (0x1000). A size above that would pad with zeros rather than
// cut. 4,072 (0xFE8) keeps the frame data but drops the DESYNCH write. 2,002 (0x7D2) cuts inside
// the frame data.
Bytes CutShort(std::size_t size) {
    Bytes stream = ConfigurationStream();
    stream.resize(size);
    return stream;
}

// Keeps the Type 2 header bits and sets the count to 0x07FFFFFF, which is 134,217,727 words. That
// lies far past the 4,096-byte stream.
Bytes Type2PastTheEnd() {
    Bytes stream = ConfigurationStream();
    PutWordAt(stream, kStreamType2Offset, 0x50000000u | 0x07FFFFFFu);
    return stream;
}

// Offset 24 is 0x18, where the note expects a packet header.
Bytes BadHeader() {
    Bytes stream = ConfigurationStream();
    PutWordAt(stream, 24, 0x80000000u);
    return stream;
}

// Puts a Type 2 header with a zero count at 12 (0xC), so the walk meets it before any Type 1
// packet has named a register.
Bytes Type2WithoutType1() {
    Bytes stream = ConfigurationStream();
    PutWordAt(stream, 12, 0x50000000u);
    return stream;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Unwalkable,
    ::testing::Values(
        UnwalkableCase{"cut short", CutShort(4072),
                       "the walk stopped: the stream ends at 0xFE8 before the CMD write of "
                       "DESYNCH"},
        UnwalkableCase{"cut inside the frame data", CutShort(2002),
                       "the walk stopped: the Type 2 packet at 0x34 writes 1,000 words to FDRI, "
                       "past the end at 0x7D2"},
        UnwalkableCase{"Type 2 count past the end", Type2PastTheEnd(),
                       "the walk stopped: the Type 2 packet at 0x34 writes 134,217,727 words to "
                       "FDRI, past the end at 0x1000"},
        UnwalkableCase{"no packet header", BadHeader(),
                       "the walk stopped: 0x80000000 at 0x18 is not a packet header"},
        UnwalkableCase{"Type 2 first", Type2WithoutType1(),
                       "the walk stopped: the Type 2 packet at 0xC follows no Type 1 packet that "
                       "names its register"},
        UnwalkableCase{"the sync word alone", Bytes{0xAA, 0x99, 0x55, 0x66, 0x30},
                       "the walk stopped: the stream ends at 0x5 before the CMD write of "
                       "DESYNCH"}),
    [](const auto& info) {
        // gtest test names allow only letters, digits and underscores, so each space becomes an
        // underscore.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// wantsBytesTo is how far a reader must fetch for the walk to go on.
TEST(ConfigurationStream, AWalkThatRanOutOfBytesSaysHowFarToRead) {
    const Bytes stream = ConfigurationStream();
    Bytes start(stream.begin(), stream.begin() + 256);
    // The first 256 bytes hold the Type 2 header at 0x34 but not its words. The walk asks for 0x34
    // + 4 + 4,000 = 4,056 bytes.
    EXPECT_EQ(DescribeContents(start).wantsBytesTo, kStreamType2Offset + 4 + 1000 * 4)
        << "the Type 2 packet's words";
    // Even the complete stream asks for one more word, because NOOPs may still follow DESYNCH.
    EXPECT_EQ(DescribeContents(stream).wantsBytesTo, stream.size() + 4) << "more NOOPs may follow";
    Bytes flash = stream;
    flash.resize(stream.size() + 64, 0xFF);
    // With 64 erased bytes after the stream, the walk has seen what follows and asks for nothing.
    EXPECT_EQ(DescribeContents(flash).wantsBytesTo, std::nullopt);
    // FindIdcode needs no complete walk, so it reads the IDCODE from the first 256 bytes alone.
    EXPECT_EQ(imagefile::FindIdcode(start), 0x01414093u) << "the part is before the cut";
}

// The sync word, looked for only near the start, decides whether the image is a configuration.
// Without it, the image is either all 0xFF (Erased) or Other.
TEST(Contents, ErasedOrOtherWithoutTheSyncWord) {
    const auto erased = DescribeContents(Bytes(4096, 0xFF));
    EXPECT_EQ(erased.kind, ContentsKind::Erased);
    EXPECT_EQ(erased.note, "4,096 bytes from address 0, all 0xFF");
    EXPECT_EQ(erased.length, std::nullopt);

    Bytes almost(4096, 0xFF);
    // A single byte that is not 0xFF at 4000 turns an erased block into Other.
    almost[4000] = 0x7F;
    EXPECT_EQ(DescribeContents(almost).kind, ContentsKind::Other);
    EXPECT_EQ(DescribeContents(ConfigurationImage(4096, 3)).kind, ContentsKind::Configuration)
        << "the sync word, then no packets";
    Bytes late = ConfigurationStream();
    // 253 leading bytes push the sync word at least 253 bytes in. The SyncWord test shows 252 as
    // the last start found.
    late.insert(late.begin(), 253, 0xFF);
    EXPECT_EQ(DescribeContents(late).kind, ContentsKind::Other) << "the sync word past 256 bytes";
    // Each byte of 55 99 AA 66 is AA 99 55 66 with its bits reversed. The kind stays Other, and
    // only the note names the cause.
    const auto reversed = DescribeContents(Bytes{0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66, 0x00});
    EXPECT_EQ(reversed.kind, ContentsKind::Other);
    EXPECT_EQ(reversed.note, "the sync word is bit-reversed (55 99 AA 66): made for a PROM");
    EXPECT_EQ(DescribeContents({}).kind, ContentsKind::Other);
}

// Leading "xc" and letter case are optional in the input, and the package is dropped. Family
// letters after the size (E, A, AN) stay. A name outside XC3S, or "3s" without a size, gives the
// empty string.
TEST(PartNames, TheDeviceWithoutItsPackage) {
    const std::vector<std::pair<const char*, const char*>> names = {{"3s200pq208", "XC3S200"},
                                                                    {"xc3s400ft256", "XC3S400"},
                                                                    {"3S1000FG456", "XC3S1000"},
                                                                    {"3s500efg320", "XC3S500E"},
                                                                    {"3s700afg484", "XC3S700A"},
                                                                    {"3s50antqg144", "XC3S50AN"},
                                                                    {"6slx9tqg144", ""},
                                                                    {"3s", ""},
                                                                    {"", ""}};
    for (const auto& [name, device] : names) {
        EXPECT_EQ(imagefile::DeviceOfPartName(name), device) << name;
    }
}

} // namespace
