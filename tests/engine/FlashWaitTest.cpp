// Waits for the flash end when the chip reports ready, or give up after the bound.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace enginetest;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kBoundMs = 300;

struct BusyCase {
    const char* name;
    std::string chip;
    int opcode;  // the flash command after which the chip stays busy
};
void PrintTo(const BusyCase& c, std::ostream* out) {
    *out << c.name;
}

class NorStaysBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(NorStaysBusy, EndsConfigureBoardWithItsOwnCode) {
    const BusyCase& c = GetParam();
    sim::VirtualBoard board(BoardFor(c.chip));
    spartanConfig engine;
    engine.SetFlashBusyTimeout(kBoundMs);
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    LoadBytes(engine, Pattern(1000, 15));
    board.AddFault(AtOpcode(sim::FaultKind::StayBusy, c.opcode));

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(engine.ConfigureBoard(1), result::kFlashStayedBusy);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kBoundMs));
}

INSTANTIATE_TEST_SUITE_P(EraseAndProgram, NorStaysBusy,
                         ::testing::Values(BusyCase{"SmallNorErase", "nor-1m", 0xD8},
                                           BusyCase{"SmallNorProgram", "nor-1m", 0x02},
                                           BusyCase{"LargeNorErase", "nor-16m", 0xD8},
                                           BusyCase{"LargeNorProgram", "nor-16m", 0x02}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataFlashStaysBusy, BlockEraseGivesItsOwnCode) {
    sim::VirtualBoard board(BoardFor("dataflash-16m"));
    spartanConfig engine;
    engine.SetFlashBusyTimeout(kBoundMs);
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    ASSERT_EQ(engine.SPIOpen(1), 0u);
    board.AddFault(AtOpcode(sim::FaultKind::StayBusy, 0x50));
    EXPECT_EQ(engine.FlashEraseBlock(1, 0), result::kFlashStayedBusy);
}

// During ConfigureBoard a DataFlash that stays busy ends the erase or the programming; the run
// goes on to release the bus, and the verification finds the flash different.
class DataFlashStaysBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(DataFlashStaysBusy, LeavesTheVerificationToFail) {
    const BusyCase& c = GetParam();
    sim::VirtualBoard board(BoardFor(c.chip));
    RecordingEngine engine;
    engine.SetFlashBusyTimeout(kBoundMs);
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    LoadBytes(engine, Pattern(1000, 16));
    board.AddFault(AtOpcode(sim::FaultKind::StayBusy, c.opcode));

    EXPECT_EQ(engine.ConfigureBoard(1), 0u);
    const Traffic traffic = ReadTranscript(board);
    EXPECT_EQ(traffic.exchanges.back().packet, packet::Direction(1, 3, 1));
    EXPECT_EQ(traffic.FramesWithOpcode(c.opcode).size(), 1u);  // the first wait that ran out
                                                               // ended that stage
    EXPECT_NE(engine.VerifyConfiguration(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(EraseAndProgram, DataFlashStaysBusy,
                         ::testing::Values(BusyCase{"Erase", "dataflash-16m", 0x50},
                                           BusyCase{"Program", "dataflash-2m", 0x83}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
