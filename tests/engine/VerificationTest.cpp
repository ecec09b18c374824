// Reading the flash back and comparing it with the loaded file.
#include "ExpectedTraffic.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// A board whose flash holds `contents`, and an engine that takes it for a chip of `family`.
struct Reader {
    // open ends as the first nonzero code of opening the port, then SPIOpen, so it is 0 only when
    // both succeed. The transcript and exchange count are then cleared, so a test sees only what
    // follows. flashFamily is set last, so the family is the one the test gives, whatever the
    // chip.
    Reader(const std::string& chip, int family, const Bytes& contents)
        : board(Options(chip, contents)) {
        open = engine.OpenPortByName(board.DevicePath().c_str());
        open = open ? open : engine.SPIOpen(1);
        board.ClearTranscript();
        engine.CountExchangesFromHere();
        engine.flashFamily = family;
    }
    static sim::BoardOptions Options(const std::string& chip, const Bytes& contents) {
        sim::BoardOptions options = BoardFor(chip);
        options.image = contents;
        return options;
    }
    sim::VirtualBoard board;
    RecordingEngine engine;
    std::uint32_t open = 1;
};

// The read-back's pieces and the progress after each, stated per case.
struct ReadBackCase {
    int family;
    std::uint32_t length;
    std::vector<std::uint8_t> pieces;
    std::vector<std::int32_t> progress;  // empty: no notification at all (family 1)
};
void PrintTo(const ReadBackCase& c, std::ostream* out) {
    *out << "family " << c.family << ", " << c.length << " bytes";
}

class ReadBack : public ::testing::TestWithParam<ReadBackCase> {};

// Expects five set-up packets, then read-array opcode 0x03 with address 0 and, for families other
// than 1, a range note. Pieces of at most 32 bytes follow, each with its progress and events
// notes, and then a deselect. For 65 bytes the pieces are 32, 32, 1 with progress 32, 64, 96: the
// progress counts whole pieces, even after the last piece of one byte.
TEST_P(ReadBack, ReadsPiecesOfThirtyTwoInOneFrame) {
    const ReadBackCase& c = GetParam();
    const Bytes contents = Pattern(c.length, 12);
    // Family 1 is read from the "nor-1m" board, the other families from "nor-16m".
    Reader reader(c.family == 1 ? "nor-1m" : "nor-16m", c.family, contents);
    ASSERT_EQ(reader.open, 0u);
    LoadBytes(reader.engine, contents);

    EXPECT_EQ(reader.engine.VerifyConfiguration(1), 0u);

    ExpectedTraffic expected;
    expected.Packet(packet::Direction(1, 4, 0)).Packet(packet::Level(1, 4, 0));
    expected.Packet(packet::Direction(1, 2, 0))
        .Packet(packet::Direction(1, 3, 0))
        .Packet(packet::Direction(1, 0, 0));
    expected.Reselect().WriteByte(0x03).Write({0, 0, 0});
    if (c.family != 1) {
        expected.Notify(RangeNote(static_cast<std::int32_t>(c.length)));
    }
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        expected.Read(c.pieces[i]);
        if (!c.progress.empty()) {
            expected.Notify(ProgressNote(c.progress[i])).Notify(EventsNote());
        }
    }
    expected.Deselect();
    EXPECT_EQ(expected.Mismatch(ReadTranscript(reader.board), reader.engine.notes), "");
    const auto read = reader.engine.ReadBack(contents.size());
    // Only the first contents.size() bytes of the read-back are compared.
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), read.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ReadBack,
    ::testing::Values(ReadBackCase{3, 0, {}, {}}, ReadBackCase{3, 33, {32, 1}, {32, 64}},
                      ReadBackCase{3, 64, {32, 32}, {32, 64}},
                      ReadBackCase{2, 65, {32, 32, 1}, {32, 64, 96}},
                      ReadBackCase{1, 0, {}, {}}, ReadBackCase{1, 33, {32, 1}, {}}));

// A 33-byte read reports 64 after its one-byte second piece; the 40-byte destination leaves room
// past the 33 bytes.
TEST(FlashRead, ReportsProgressInWholePieces) {
    const Bytes contents = Pattern(33, 13);
    Reader reader("nor-16m", 3, contents);
    ASSERT_EQ(reader.open, 0u);
    std::uint8_t destination[40] = {};
    EXPECT_EQ(reader.engine.FlashRead(1, destination, 33), 0u);
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), destination));
    EXPECT_EQ(reader.engine.notes, (std::vector<Note>{RangeNote(33), ProgressNote(32), EventsNote(),
                                                      ProgressNote(64), EventsNote()}));
}

struct DifferenceCase {
    const char* name;
    Bytes file;
    Bytes flash;
    std::uint32_t result;
};
void PrintTo(const DifferenceCase& c, std::ostream* out) {
    *out << c.name;
}

class Difference : public ::testing::TestWithParam<DifferenceCase> {};

// 0x80 against 0x7F makes the file greater. In "FirstDecides" byte 2 (0x00 against 0xFF) decides
// before byte 3 (9 against 0). In "Equal" the extra flash byte past the file's length is not
// compared.
TEST_P(Difference, HasTheSignOfTheFirstDifferingByte) {
    const DifferenceCase& c = GetParam();
    Reader reader("nor-16m", 3, c.flash);
    ASSERT_EQ(reader.open, 0u);
    LoadBytes(reader.engine, c.file);
    EXPECT_EQ(reader.engine.VerifyConfiguration(1), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, Difference,
    ::testing::Values(DifferenceCase{"FileGreater", {0x80}, {0x7F}, result::kFileGreater},
                      DifferenceCase{"FileSmaller", {0x7F}, {0x80}, result::kFileSmaller},
                      DifferenceCase{
                          "FirstDecides", {1, 2, 0x00, 9}, {1, 2, 0xFF, 0}, result::kFileSmaller},
                      DifferenceCase{"Equal", {1, 2, 3}, {1, 2, 3, 4}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// fileLength is set without loading a file. The one packet served is the SPI open in Reader's
// constructor.
TEST(Verify, AFamilyOutsideTheTableGivesThirteenAndSendsNothing) {
    for (int family : {0, 4}) {
        Reader reader("nor-16m", family, {});
        ASSERT_EQ(reader.open, 0u);
        reader.engine.fileLength = 10;
        EXPECT_EQ(reader.engine.VerifyConfiguration(1), result::kFlashUnsupported);
        EXPECT_EQ(reader.engine.Exchanges(), 0u);
        EXPECT_EQ(reader.board.PacketsServed(), 1u);  // SPI open alone
    }
}

// A read-back that fails says nothing about the flash, even when readBuffer still holds the
// same file from a good verification before.
struct FailedReadCase {
    const char* name;
    std::string chip;
    sim::FaultKind kind;
};
void PrintTo(const FailedReadCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedReadBack : public ::testing::TestWithParam<FailedReadCase> {};

TEST_P(FailedReadBack, FailsTheVerification) {
    const FailedReadCase& c = GetParam();
    sim::VirtualBoard board(BoardFor(c.chip));
    RecordingEngine engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    LoadBytes(engine, Pattern(1000, 14));
    // The first verification passes, so readBuffer already holds a copy that matches the file.
    ASSERT_EQ(engine.ConfigureBoard(1), 0u);
    ASSERT_EQ(engine.VerifyConfiguration(1), 0u);

    // Eleven packets of set-up, read-array command and address, then the third piece.
    board.AddFault(AtPacket(c.kind, board.PacketsServed() + 14));
    const std::uint32_t rc = engine.VerifyConfiguration(1);
    EXPECT_NE(rc, 0u);
    // A hang-up is only required to fail with some nonzero code; the other faults must give
    // kBadResponse.
    if (c.kind != sim::FaultKind::HangUp) {
        EXPECT_EQ(rc, result::kBadResponse);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedReadBack,
    ::testing::Values(FailedReadCase{"NorHangUp", "nor-1m", sim::FaultKind::HangUp},
                      FailedReadCase{"NorNoAnswer", "nor-1m", sim::FaultKind::DropAnswer},
                      FailedReadCase{"DataFlashHangUp", "dataflash-16m", sim::FaultKind::HangUp},
                      FailedReadCase{"DataFlashFailure", "dataflash-16m",
                                     sim::FaultKind::FailStatus},
                      FailedReadCase{"NorGarbage", "nor-16m", sim::FaultKind::GarbageStart}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
