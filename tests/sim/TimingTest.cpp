// How long the flash stays busy, and what the bridge adds to an exchange, by timing.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>

#include <thread>

using namespace simtest;

namespace {

int BusyStatusReadsAfterAnErase(sim::VirtualBoard& board) {
    BridgeClient client(board.DevicePath());
    client.Open();
    client.Command({0x06});
    client.Command({0xD8, 0, 0, 0});
    return client.PollUntilReady(0x05, false, 0) - 1;
}

class FastTimingTest : public testing::TestWithParam<int> {};

TEST_P(FastTimingTest, KeepsTheFlashBusyForTheStatusReadsAsked) {
    sim::VirtualBoard board({.busyPolls = GetParam()});
    EXPECT_EQ(BusyStatusReadsAfterAnErase(board), GetParam());
}

INSTANTIATE_TEST_SUITE_P(BusyPolls, FastTimingTest, testing::Values(0, 1, 5));

TEST(RealisticTimingTest, KeepsTheFlashBusyForItsDatasheetTimeAndAnswersAFrameApart) {
    sim::VirtualBoard board(
        {.chip = "dataflash-2m", .timing = sim::Timing::Realistic, .powerOfTwoPages = true});
    BridgeClient client(board.DevicePath());
    const auto start = std::chrono::steady_clock::now();
    client.Open();
    client.Open();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1ms) << "two answers in one frame";

    client.Command({0x50, 0, 0, 0}); // block erase: 45 ms
    EXPECT_EQ(client.Command({0xD7}, 1).at(0) & 0x80, 0) << "ready at once";
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(client.Command({0xD7}, 1).at(0) & 0x80, 0x80) << "still busy after 60 ms";
}

} // namespace
