// Realistic timing's link: the bridge's pace, USB frames and the bounded receive buffer.
// Durations are checked only from below (what the model guarantees), or against frames long
// enough that a busy machine cannot blur them.
#include "BridgeClient.h"
#include "BridgePace.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>


using namespace simtest;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

namespace {

struct PaceCase {
    const char* name;
    sim::LinkTiming link;
    // Packets in order: when each arrives (µs after the epoch), its bus bytes, its delay.
    struct Packet {
        int arrivesUs;
        std::size_t busBytes;
        std::uint32_t delayUs;
    };
    std::vector<Packet> packets;
    std::vector<int> leavesUs; // when each answer leaves, µs after the epoch
};

class BridgePaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(BridgePaceTest, AnswersLeaveAtTheFrameAfterTheirPacketIsDone) {
    const PaceCase& c = GetParam();
    const auto epoch = Clock::now();
    sim::BridgePace pace(c.link, epoch);
    std::vector<int> leaves;
    for (const auto& packet : c.packets) {
        const auto start = pace.StartOf(epoch + microseconds(packet.arrivesUs));
        const auto left = pace.Carry(start, packet.busBytes, packet.delayUs);
        leaves.push_back(static_cast<int>(
            std::chrono::duration_cast<microseconds>(left - epoch).count()));
    }
    EXPECT_EQ(leaves, c.leavesUs);
}

constexpr sim::LinkTiming Usb{.frameUs = 1000, .spiKHz = 1000, .packetUs = 10};

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgePaceTest,
    testing::Values(
        PaceCase{"one_packet_waits_for_the_frame", Usb, {{200, 0, 0}}, {1000}},
        PaceCase{"lockstep_is_a_frame_an_exchange", Usb, {{0, 0, 0}, {1050, 0, 0}}, {1000, 2000}},
        PaceCase{"a_burst_travels_in_one_frame", Usb, {{0, 3, 0}, {0, 3, 0}, {0, 3, 0}},
                 {1000, 1000, 1000}},
        // 8 µs a byte at 1 MHz: 64 bytes and the packet's own 10 µs end at 522 µs, and the
        // next packet begins only then.
        PaceCase{"bus_time_holds_back_the_next_packet", Usb, {{0, 64, 0}, {0, 64, 0}},
                 {1000, 2000}},
        PaceCase{"a_late_answer_holds_back_those_after_it", Usb, {{0, 0, 1500}, {0, 0, 0}},
                 {2000, 2000}},
        PaceCase{"without_frames_an_answer_leaves_when_done",
                 sim::LinkTiming{.frameUs = 0, .spiKHz = 1000, .packetUs = 10},
                 {{100, 2, 0}, {100, 0, 5}}, {126, 141}}),
    [](const auto& info) { return std::string(info.param.name); });

Bytes Pattern(std::size_t count) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
    }
    return data;
}

Bytes Concat(std::vector<Bytes> packets) {
    Bytes all;
    for (const auto& packet : packets) {
        all.insert(all.end(), packet.begin(), packet.end());
    }
    return all;
}

Bytes SetLevel(std::uint8_t pin, std::uint8_t level) {
    return MakePacket({0x7E, 9, 1, pin, level});
}

sim::BoardOptions Realistic(sim::LinkTiming link, std::vector<std::uint8_t> image = {}) {
    return {.timing = sim::Timing::Realistic, .image = std::move(image), .link = link};
}

TEST(LinkTimingTest, WaitingForEveryAnswerCostsAFrameWhereABurstCostsOne) {
    sim::VirtualBoard board(Realistic({.frameUs = 300'000}));
    BridgeClient client(board.DevicePath());

    auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        client.Open();
    }
    EXPECT_GE(Clock::now() - start, 600ms) << "three exchanges in lockstep span two frames";

    start = Clock::now();
    client.Send(Concat({SetLevel(0, 1), SetLevel(1, 1), SetLevel(3, 1), SetLevel(0, 0),
                        SetLevel(1, 0), SetLevel(3, 0), SetLevel(0, 1), SetLevel(1, 1)}));
    const Bytes answers = client.Receive(8 * 5, 2000ms);
    EXPECT_LT(Clock::now() - start, 600ms) << "eight answers in one frame, not eight frames";
    ASSERT_EQ(answers.size(), 8u * 5);
    for (std::size_t i = 0; i < answers.size(); i += 5) {
        EXPECT_EQ(Bytes(answers.begin() + i, answers.begin() + i + 5), (Bytes{0x7E, 0, 0, 0, 0}));
    }
}

TEST(LinkTimingTest, BytesTakeTheirTimeOnTheBus) {
    sim::VirtualBoard board(Realistic({.frameUs = 1000, .spiKHz = 8})); // 1 ms a byte
    BridgeClient client(board.DevicePath());
    client.Open();
    const auto start = Clock::now();
    EXPECT_EQ(client.Exchange(MakeWritePacket(Bytes(64, 0xA5)), 5), (Bytes{0x7E, 0, 0, 0, 0}));
    EXPECT_GE(Clock::now() - start, 64ms);
}

// A client that sends far more than the bridge's receive buffer holds: the board takes the
// packets as room comes, and every one is carried out and answered, in order.
TEST(LinkTimingTest, ABurstBeyondTheReceiveBufferIsSlowedDownNeverCorrupted) {
    const Bytes contents = Pattern(8192);
    sim::VirtualBoard board(Realistic({.frameUs = 1000, .packetUs = 50, .receivePackets = 2},
                                      contents));
    BridgeClient client(board.DevicePath());
    client.Open();

    // A page program, its write enable and the read-back of the whole image, sent at once
    // apart from the wait for the program: 11 + 263 packets against room for 2.
    const Bytes page = Bytes(256, 0x3C);
    std::vector<Bytes> program{MakePacket({0x7E, 8, 1, 2, 0}), SetLevel(2, 0),
                               MakeWritePacket({0x06}), SetLevel(2, 1), SetLevel(2, 0),
                               MakeWritePacket({0x02, 0x00, 0x01, 0x00})};
    for (std::size_t at = 0; at < page.size(); at += 64) {
        program.push_back(MakeWritePacket(Bytes(page.begin() + at, page.begin() + at + 64)));
    }
    program.push_back(SetLevel(2, 1));
    client.Send(Concat(program));
    const Bytes programAnswers = client.Receive(program.size() * 5);
    EXPECT_EQ(programAnswers, Concat(std::vector<Bytes>(program.size(), {0x7E, 0, 0, 0, 0})));
    client.PollUntilReady(0x05, false, 0);

    std::vector<Bytes> readBack{SetLevel(2, 0), MakeWritePacket({0x03, 0, 0, 0})};
    for (std::size_t at = 0; at < contents.size(); at += 32) {
        readBack.push_back(MakePacket({0x7E, 2, 1, 32}));
    }
    readBack.push_back(SetLevel(2, 1));
    const auto start = Clock::now();
    client.Send(Concat(readBack));
    const std::size_t reads = contents.size() / 32;
    const Bytes answers = client.Receive(2 * 5 + reads * 38 + 5, 10'000ms);
    EXPECT_GE(Clock::now() - start, reads * 50us) << "the bridge's pace, whatever the client";
    ASSERT_EQ(answers.size(), 2 * 5 + reads * 38 + 5);

    Bytes expected = contents;
    for (std::size_t i = 0; i < page.size(); ++i) {
        expected[256 + i] &= page[i]; // programming only clears bits
    }
    Bytes data;
    for (std::size_t i = 0; i < reads; ++i) {
        const auto answer = answers.begin() + 10 + static_cast<std::ptrdiff_t>(i * 38);
        ASSERT_EQ(Bytes(answer, answer + 6), (Bytes{0x7E, 1, 0, 0, 0, 0})) << "read " << i;
        data.insert(data.end(), answer + 6, answer + 38);
    }
    EXPECT_EQ(data, expected);
    EXPECT_TRUE(client.Silent(50ms)) << "no answer more than packets";
}

TEST(LinkTimingTest, RealisticTimingCountsTheFlashBusyTime) {
    sim::VirtualBoard board(Realistic({}));
    BridgeClient client(board.DevicePath());
    client.Open();
    client.Command({0x06});
    client.Command({0xD8, 0, 0, 0});
    client.PollUntilReady(0x05, false, 0);
    EXPECT_EQ(board.FlashBusyUs(), board.Chip().eraseUs);
}

} // namespace
