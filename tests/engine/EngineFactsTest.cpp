// The engine's facts for front ends and the session frame around the flash: stages, the status
// register and page mode an identification reports, the restart line, where a failing code came
// from, and the operations that must stay memory-safe on out-of-range arguments.
#include "ExpectedTraffic.h"

#include "engine/BoardSessions.h"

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

TEST(Stages, AFailedVerificationStaysThere) {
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
    EXPECT_TRUE(bench.engine.LastFailure().IsEngine(rc));
    EXPECT_EQ(bench.engine.ReadBack(100)[70], options.image[70]);
}

struct StatusCase {
    const char* chip;
    std::optional<bool> powerOfTwoPages;
};
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.chip;
}

class FlashStatusRead : public ::testing::TestWithParam<StatusCase> {};

// A chip with page modes has its status register read by its own command (0xD7), and its page
// mode reported; a chip with one page size has none read.
TEST_P(FlashStatusRead, UsesTheChipsCommandAndReadsItsPageMode) {
    const StatusCase& c = GetParam();
    sim::BoardOptions options = BoardFor(c.chip);
    options.powerOfTwoPages = c.powerOfTwoPages;
    sim::VirtualBoard board(options);
    RecordingEngine engine;

    const RunOutcome outcome = IdentifyBoard(engine, board.DevicePath());

    ASSERT_TRUE(outcome.Succeeded()) << RunStepName(outcome.failedStep);
    const Traffic traffic = ReadTranscript(board);
    if (!c.powerOfTwoPages) {
        EXPECT_FALSE(outcome.status.has_value());
        EXPECT_TRUE(traffic.FramesWithOpcode(0x05).empty());
        return;
    }
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_TRUE(outcome.status->ready);
    EXPECT_EQ(outcome.status->powerOfTwoPages, c.powerOfTwoPages);
    EXPECT_EQ(traffic.FramesWithOpcode(0xD7).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Chips, FlashStatusRead,
                         ::testing::Values(StatusCase{"nor-1m", std::nullopt},
                                           StatusCase{"dataflash-2m", false},
                                           StatusCase{"dataflash-2m", true}));

struct RestartCase {
    const char* name;
    sim::Fault fault;
    RunStep step;
};
void PrintTo(const RestartCase& c, std::ostream* out) {
    *out << c.name;
}

class RestartLine : public ::testing::TestWithParam<RestartCase> {};

// The frame says which of the restart line's two exchanges failed, and hands back nothing it
// never held.
TEST_P(RestartLine, SaysWhichExchangeFailed) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    board.AddFault(GetParam().fault);
    RecordingEngine engine;

    const RunOutcome outcome = IdentifyBoard(engine, board.DevicePath());

    EXPECT_EQ(outcome.failedStep, GetParam().step);
    EXPECT_TRUE(outcome.cause.IsEngine(result::kBadResponse));
    EXPECT_EQ(board.Fpga().restarts, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, RestartLine,
    ::testing::Values(RestartCase{"Direction", AtCommand(sim::FaultKind::FailStatus, 8),
                                  RunStep::RestartLineDirection},
                      RestartCase{"Level", AtCommand(sim::FaultKind::FailStatus, 9),
                                  RunStep::RestartLineLow}),
    [](const auto& info) { return std::string(info.param.name); });

// A session holds the FPGA in restart first and hands the board back last: the bus released,
// the FPGA restarted.
TEST(RestartLine, HoldAndHandBackAreTheRunsPackets) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    RecordingEngine engine;

    ASSERT_TRUE(IdentifyBoard(engine, board.DevicePath()).Succeeded());

    const Traffic traffic = ReadTranscript(board);
    ASSERT_GE(traffic.exchanges.size(), 8u);
    EXPECT_EQ(traffic.exchanges[0].packet, packet::Direction(1, 4, 0));
    EXPECT_EQ(traffic.exchanges[1].packet, packet::Level(1, 4, 0));
    std::vector<Bytes> last;
    for (std::uint8_t pin : {2, 0, 1, 3}) {
        last.push_back(packet::Direction(1, pin, 1));
    }
    last.push_back(packet::Direction(1, 4, 0));
    last.push_back(packet::Level(1, 4, 1));
    for (std::size_t i = 0; i < last.size(); ++i) {
        EXPECT_EQ(traffic.exchanges[traffic.exchanges.size() - last.size() + i].packet, last[i]);
    }
    EXPECT_EQ(board.Fpga().restarts, 1u);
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
