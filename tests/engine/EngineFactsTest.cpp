// The engine's operations around a run and the facts it keeps for front ends: stages, the
// identity read, the status register, the restart line, the first mismatch, where a failing
// code came from, and the operations that must stay memory-safe on out-of-range arguments.
#include "ExpectedTraffic.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace enginetest;

namespace {

class StageRecorder : public RecordingEngine {
public:
    void StageChanged(FlashStage stage) override { stages.push_back(stage); }
    std::vector<FlashStage> stages;
};

struct Bench {
    explicit Bench(const sim::BoardOptions& options) : board(options) {
        open = engine.OpenPortByName(board.DevicePath().c_str());
        open = open ? open : engine.SPIOpen(1);
        board.ClearTranscript();
    }
    sim::VirtualBoard board;
    StageRecorder engine;
    std::uint32_t open = 1;
};

}  // namespace

class Stages : public ::testing::TestWithParam<ChipCase> {};

TEST_P(Stages, AreHeardInTheOrderOfTheRun) {
    Bench bench(BoardFor(GetParam().chip));
    ASSERT_EQ(bench.open, 0u);
    LoadBytes(bench.engine, Pattern(300, 3));
    EXPECT_EQ(bench.engine.ConfigureBoard(1), 0u);
    EXPECT_EQ(bench.engine.VerifyConfiguration(1), 0u);
    using S = FlashStage;
    EXPECT_EQ(bench.engine.stages, (std::vector<S>{S::Identifying, S::Erasing, S::Programming,
                                                   S::Idle, S::Verifying, S::Idle}));
}

INSTANTIATE_TEST_SUITE_P(FourChips, Stages, ::testing::ValuesIn(AllChips()),
                         [](const auto& info) {
                             std::string name = info.param.chip;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Stages, AFailedVerificationStaysThereWithItsFirstMismatch) {
    sim::BoardOptions options = BoardFor("nor-16m");
    Bytes file = Pattern(100, 4);
    options.image = file;
    options.image[70] = static_cast<std::uint8_t>(file[70] ^ 0x10);
    Bench bench(options);
    ASSERT_EQ(bench.open, 0u);
    LoadBytes(bench.engine, file);
    bench.engine.flashFamily = 3;

    const std::uint32_t rc = bench.engine.VerifyConfiguration(1);

    EXPECT_EQ(rc, file[70] > options.image[70] ? result::kFileGreater : result::kFileSmaller);
    EXPECT_EQ(bench.engine.Stage(), FlashStage::Verifying);
    ASSERT_TRUE(bench.engine.FirstMismatch());
    EXPECT_EQ(bench.engine.FirstMismatch()->address, 70u);
    EXPECT_EQ(bench.engine.FirstMismatch()->fileByte, file[70]);
    EXPECT_EQ(bench.engine.FirstMismatch()->flashByte, options.image[70]);
    EXPECT_TRUE(bench.engine.LastFailure().IsEngine(rc));
    // A matching comparison clears it.
    std::copy(options.image.begin(), options.image.end(), bench.engine.fileBuffer.get());
    EXPECT_EQ(bench.engine.CompareReadBack(100), 0u);
    EXPECT_FALSE(bench.engine.FirstMismatch());
}

TEST(IdentifyFlash, GivesTheRowOfAKnownChip) {
    Bench bench(BoardFor("dataflash-16m"));
    ASSERT_EQ(bench.open, 0u);
    const FlashIdentification identification = bench.engine.IdentifyFlash(1);
    EXPECT_TRUE(identification.Read());
    EXPECT_EQ(identification.identity, 0x261Fu);
    ASSERT_NE(identification.chip, nullptr);
    EXPECT_STREQ(identification.chip->name, "AT45DB161");
    ExpectedTraffic expected;
    expected.Reselect().WriteByte(0x9F).Read(3).Deselect();
    EXPECT_EQ(expected.Mismatch(ReadTranscript(bench.board), {}), "");
}

struct StatusCase {
    const char* chip;
    std::optional<bool> powerOfTwoStart;
    std::uint8_t opcode;
    std::optional<bool> powerOfTwoPages;
};
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.chip;
}

class FlashStatusRead : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FlashStatusRead, UsesTheChipsCommandAndReadsItsPageMode) {
    const StatusCase& c = GetParam();
    sim::BoardOptions options = BoardFor(c.chip);
    options.powerOfTwoPages = c.powerOfTwoStart;
    Bench bench(options);
    ASSERT_EQ(bench.open, 0u);
    const FlashIdentification identification = bench.engine.IdentifyFlash(1);
    ASSERT_NE(identification.chip, nullptr);
    bench.board.ClearTranscript();

    const FlashStatus status = bench.engine.ReadFlashStatus(1, *identification.chip);

    EXPECT_EQ(status.result, 0u);
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.powerOfTwoPages, c.powerOfTwoPages);
    ExpectedTraffic expected;
    expected.Reselect().WriteByte(c.opcode).Read(1).Deselect();
    EXPECT_EQ(expected.Mismatch(ReadTranscript(bench.board), {}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FlashStatusRead,
    ::testing::Values(StatusCase{"nor-1m", std::nullopt, 0x05, std::nullopt},
                      StatusCase{"dataflash-2m", false, 0xD7, false},
                      StatusCase{"dataflash-2m", true, 0xD7, true}));

struct RestartCase {
    const char* name;
    sim::Fault fault;
    bool directionFailed;
};
void PrintTo(const RestartCase& c, std::ostream* out) {
    *out << c.name;
}

class RestartLine : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartLine, SaysWhichExchangeFailed) {
    Bench bench(BoardFor("nor-16m"));
    ASSERT_EQ(bench.open, 0u);
    bench.board.AddFault(GetParam().fault);
    const RestartLineResult hold = bench.engine.HoldFpgaInRestart();
    EXPECT_EQ(hold.result, result::kBadResponse);
    EXPECT_EQ(hold.directionFailed, GetParam().directionFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, RestartLine,
    ::testing::Values(RestartCase{"Direction", AtCommand(sim::FaultKind::FailStatus, 8), true},
                      RestartCase{"Level", AtCommand(sim::FaultKind::FailStatus, 9), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestartLine, HoldAndRestartAreTheRunsPackets) {
    Bench bench(BoardFor("nor-16m"));
    ASSERT_EQ(bench.open, 0u);
    EXPECT_EQ(bench.engine.HoldFpgaInRestart().result, 0u);
    EXPECT_EQ(bench.engine.ReleaseFlashBus(1), 0u);
    EXPECT_EQ(bench.engine.RestartFpga().result, 0u);
    ExpectedTraffic expected;
    expected.Packet(packet::Direction(1, 4, 0)).Packet(packet::Level(1, 4, 0));
    for (std::uint8_t pin : {2, 0, 1, 3}) {
        expected.Packet(packet::Direction(1, pin, 1));
    }
    expected.Packet(packet::Direction(1, 4, 0)).Packet(packet::Level(1, 4, 1));
    EXPECT_EQ(expected.Mismatch(ReadTranscript(bench.board), {}), "");
}

// On Linux 2 is both the engine's closed port and ENOENT: the cause tells them apart.
TEST(ResultCause, TellsTheEnginesTwoFromTheSystems) {
    RecordingEngine engine;
    EXPECT_EQ(engine.OpenPortByName("/dev/no-such-ostrum-port"), static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(engine.LastFailure().source, ResultSource::System);
    EXPECT_EQ(engine.SPIOpen(1), result::kPortNotOpen);
    EXPECT_TRUE(engine.LastFailure().IsEngine(result::kPortNotOpen));
    EXPECT_EQ(engine.CauseOf(result::kPortNotOpen).source, ResultSource::Engine);
}

// Counts above the bridge's 32 are read in pieces, inside the one frame.
TEST(SPIRead, ReadsALongCountInPiecesOfThirtyTwo) {
    sim::BoardOptions options = BoardFor("nor-16m");
    options.image = Pattern(255, 5);
    Bench bench(options);
    ASSERT_EQ(bench.open, 0u);
    ASSERT_EQ(bench.engine.FlashReselect(1), 0u);
    ASSERT_EQ(bench.engine.SPIWriteByte(1, 0x03), 0u);
    const std::uint8_t address[3] = {0, 0, 0};
    ASSERT_EQ(bench.engine.SPIWrite(1, address, 3), 0u);
    bench.board.ClearTranscript();
    Bytes destination(255, 0);

    EXPECT_EQ(bench.engine.SPIRead(1, destination.data(), 255), 0u);

    EXPECT_EQ(destination, options.image);
    ExpectedTraffic expected;
    for (int piece = 0; piece < 7; ++piece) {
        expected.Read(32);
    }
    expected.Read(31);
    EXPECT_EQ(expected.Mismatch(ReadTranscript(bench.board), {}), "");
}

// Data from outside fileBuffer is read only up to its length; the page is filled with 0xFF.
TEST(FlashProgramPages, ReadsNoFurtherThanTheCallersData) {
    Bench bench(BoardFor("nor-16m"));
    ASSERT_EQ(bench.open, 0u);
    const Bytes data = Pattern(10, 6);
    const auto copy = std::make_unique<std::uint8_t[]>(data.size());  // exactly 10 bytes
    std::copy(data.begin(), data.end(), copy.get());

    EXPECT_EQ(bench.engine.FlashProgramPages(1, copy.get(), 0, 10, 3), 0u);

    Bytes page = data;
    page.resize(256, 0xFF);
    const Traffic traffic = ReadTranscript(bench.board);
    Bytes sent;
    for (const Exchange& exchange : traffic.exchanges) {
        if (exchange.packet[1] == 3 && exchange.packet[3] == 64) {
            sent.insert(sent.end(), exchange.packet.begin() + 6, exchange.packet.end());
        }
    }
    EXPECT_EQ(sent, page);
}
