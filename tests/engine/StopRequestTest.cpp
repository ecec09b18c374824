// A stop requested while a run is under way (Ctrl-C on the command line): the run ends at its
// next exchange with result::kStopRequested, and the board is handed back: the flash bus
// released and the FPGA restarted, whichever chip and method.
#include "EngineTestSupport.h"

#include "engine/BoardSessions.h"
#include "engine/BridgeLink.h"
#include "engine/ConfigurationRun.h"
#include "engine/FlashMethod.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace enginetest {
namespace {

// Asks for the stop at the programming's third progress report, as a signal-handling thread
// would at any moment.
class StoppingEngine : public RecordingEngine {
public:
    void SetProgress(std::int32_t position) override {
        RecordingEngine::SetProgress(position);
        if (Stage() == FlashStage::Programming && ++reports == 3) {
            RequestStop();
            exchangesAtRequest = ExchangeCount();
        }
    }
    int reports = 0;
    std::uint64_t exchangesAtRequest = 0;
};

struct StopCase {
    const char* chip;
    FlashMethod method;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.chip << " " << FlashMethodName(c.method);
}

std::string Name(const StopCase& c) {
    std::string name = std::string(c.chip) + "_" + FlashMethodName(c.method);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class StopRequest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopRequest, EndsTheRunAtTheNextExchangeAndHandsTheBoardBack) {
    sim::VirtualBoard board(BoardFor(GetParam().chip));
    Scratch dir;
    const auto file = dir.Write("design.bin", Pattern(100'000, 3));
    StoppingEngine engine;

    const RunOutcome outcome =
        RunConfiguration(engine, board.DevicePath(), file.wstring(), GetParam().method);

    ASSERT_GT(engine.exchangesAtRequest, 0u) << "the run never reached its third report";
    EXPECT_EQ(outcome.result, result::kStopRequested);
    EXPECT_TRUE(engine.CauseOf(outcome.result).IsEngine(result::kStopRequested));
    EXPECT_FALSE(engine.StopRequested()) << "the request outlived its run";
    EXPECT_FALSE(engine.PortIsOpen());
    // After the request: what was already on its way (a pipelined burst) and the six packets
    // that hand the board back, no flash work.
    const Traffic traffic = ReadTranscript(board);
    ASSERT_GE(traffic.exchanges.size(), 6u);
    const std::vector<Exchange> last(traffic.exchanges.end() - 6, traffic.exchanges.end());
    std::vector<Bytes> expected;
    for (std::uint8_t pin : {2, 0, 1, 3}) {
        expected.push_back(packet::Direction(1, pin, 1));
    }
    expected.push_back(packet::Direction(1, 4, 0));
    expected.push_back(packet::Level(1, 4, 1));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Hex(last[i].packet), Hex(expected[i])) << "packet " << i << " of the six";
    }
    EXPECT_LE(engine.ExchangeCount(), engine.exchangesAtRequest + BridgeLink::kLongestPipeline + 6);
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    ChipsAndMethods, StopRequest,
    ::testing::Values(StopCase{"nor-16m", FlashMethod::Standard},
                      StopCase{"dataflash-2m", FlashMethod::Standard},
                      StopCase{"nor-16m", FlashMethod::Fast},
                      StopCase{"dataflash-2m", FlashMethod::Fast},
                      StopCase{"nor-1m", FlashMethod::Fast}),
    [](const auto& info) { return Name(info.param); });

// A request made before a session sends nothing; the session ends at once, hands back nothing
// it never held, and clears the request.
TEST(StopRequest, SendsNothingAndTheSessionClearsIt) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    spartanConfig engine;
    engine.RequestStop();

    const RunOutcome outcome = IdentifyBoard(engine, board.DevicePath());

    EXPECT_EQ(outcome.failedStep, RunStep::RestartLineDirection);
    EXPECT_TRUE(outcome.cause.IsEngine(result::kStopRequested));
    EXPECT_EQ(engine.ExchangeCount(), 0u);
    EXPECT_EQ(board.PacketsServed(), 0u);
    EXPECT_FALSE(engine.StopRequested());
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    EXPECT_EQ(engine.SPIOpen(1), 0u);
}

} // namespace
} // namespace enginetest
