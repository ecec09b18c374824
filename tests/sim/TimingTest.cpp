// How long the flash stays busy, and what the bridge adds to an exchange, by timing.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>

#include <optional>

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

// The erase's 45 ms told from the test's own clock, however late the machine lets either side
// run: the chip cannot say ready before 45 ms after the erase was sent, nor busy to a status
// read sent 45 ms after the erase was answered (it began before its answer left).
TEST(RealisticTimingTest, KeepsTheFlashBusyForItsDatasheetTimeAndAnswersAFrameApart) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kEraseTime = 45ms;
    sim::VirtualBoard board(
        {.chip = "dataflash-2m", .timing = sim::Timing::Realistic, .powerOfTwoPages = true});
    BridgeClient client(board.DevicePath());
    const auto start = Clock::now();
    client.Open();
    client.Open();
    EXPECT_GE(Clock::now() - start, 1ms) << "two answers in one frame";

    const auto sent = Clock::now();
    client.Command({0x50, 0, 0, 0}); // block erase
    const auto answered = Clock::now();
    EXPECT_EQ(board.FlashBusyUs(), 45000u);
    std::optional<Clock::time_point> lastBusyAsked;
    Clock::time_point readyAnswered;
    for (;;) {
        const auto asked = Clock::now();
        const bool ready = (client.Command({0xD7}, 1).at(0) & 0x80) != 0;
        if (ready) {
            readyAnswered = Clock::now();
            break;
        }
        lastBusyAsked = asked;
        ASSERT_LT(asked - sent, 10s) << "never ready";
    }
    EXPECT_GE(readyAnswered - sent, kEraseTime) << "ready before its erase time";
    if (lastBusyAsked) {
        EXPECT_LT(*lastBusyAsked - answered, kEraseTime) << "still busy after its erase time";
    }
}

} // namespace
