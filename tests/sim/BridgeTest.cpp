// The bridge's answers, however its packets arrive, and the FPGA on its restart line.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace simtest;
using nlohmann::json;

namespace {

// The answer to any successful command other than a read: kind 0 in byte 1 and status 0 in byte 3.
const Bytes Success{0x7E, 0, 0, 0, 0};

// Only a 5-byte command answer with a nonzero status counts; a read answer (kind 1) never does.
bool IsFailure(const Bytes& answer) {
    return answer.size() == 5 && answer[0] == 0x7E && answer[1] == 0 && answer[3] != 0;
}

// Parses the whole transcript again on each call, one JSON object per line, and keeps the records
// of the given type.
std::vector<json> Records(const sim::VirtualBoard& board, const std::string& type) {
    std::vector<json> records;
    for (const auto& line : board.Transcript()) {
        auto record = json::parse(line);
        if (record["type"] == type) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

struct Malformed {
    const char* name;
    Bytes packet;
    bool openSpiFirst;
};

class MalformedPacketTest : public testing::TestWithParam<Malformed> {};

// One failure, then silence, then a success for a valid pin command shows the board answered each
// bad packet once and still frames packets in step.
TEST_P(MalformedPacketTest, IsAnsweredWithAFailureStatusAndTheBoardServesOn) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    if (GetParam().openSpiFirst) {
        client.Open();
    }
    EXPECT_TRUE(IsFailure(client.Exchange(GetParam().packet, 5)));
    EXPECT_TRUE(client.Silent(20ms)) << "more than one answer";
    EXPECT_EQ(client.Exchange(MakePacket({0x7E, 8, 1, 4, 0}), 5), Success);
}

// Cases that need an open SPI to be accepted leave it closed. The others open it first, so they
// fail only for their own reason: 33 exceeds the 32-byte read limit, 65 the 64-byte write limit,
// pin 8 is refused, and directions and levels allow only 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Packets, MalformedPacketTest,
    testing::Values(Malformed{"ReadBeforeSpiOpen", MakePacket({0x7E, 2, 1, 1}), false},
                    Malformed{"WriteBeforeSpiOpen", MakePacket({0x7E, 3, 1, 1, 0, 0, 0x9F}), false},
                    Malformed{"WriteByteBeforeSpiOpen", MakePacket({0x7E, 7, 1, 0x9F}), false},
                    Malformed{"UnknownCommand1", MakePacket({0x7E, 1, 1}), true},
                    Malformed{"UnknownCommand5", MakePacket({0x7E, 5, 1}), true},
                    Malformed{"UnknownCommand255", MakePacket({0x7E, 0xFF, 1}), true},
                    Malformed{"ReadOf33", MakePacket({0x7E, 2, 1, 33}), true},
                    Malformed{"ReadOf255", MakePacket({0x7E, 2, 1, 255}), true},
                    Malformed{"WriteOf65", MakePacket({0x7E, 3, 1, 65}), true},
                    Malformed{"PinOutOfRange", MakePacket({0x7E, 8, 1, 8, 0}), true},
                    Malformed{"DirectionNotZeroOrOne", MakePacket({0x7E, 8, 1, 2, 2}), true},
                    Malformed{"LevelNotZeroOrOne", MakePacket({0x7E, 9, 1, 2, 7}), true},
                    Malformed{"BadStartByte", MakePacket({0x00, 0, 1, 2}), true},
                    Malformed{"AllOnes", Bytes(70, 0xFF), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeTest, AnswersSpiReadsWithSixHeaderBytesAndTheDataAsked) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    client.Open();
    // A read of zero bytes is answered with the 6 header bytes alone.
    EXPECT_EQ(client.Exchange(MakePacket({0x7E, 2, 1, 0}), 6), (Bytes{0x7E, 1, 0, 0, 0, 0}));
    const Bytes answer = client.Exchange(MakePacket({0x7E, 2, 1, 32}), 38);
    ASSERT_EQ(answer.size(), 38u);
    EXPECT_EQ(answer[1], 1);
    // Pin 2 was never driven low, so every byte read comes back 0xFF.
    EXPECT_EQ(std::count(answer.begin() + 6, answer.end(), 0xFF), 32) << "no chip selected";
}

struct Split {
    const char* name;
    std::vector<std::size_t> pieces;
};

class SplitDeliveryTest : public testing::TestWithParam<Split> {};

TEST_P(SplitDeliveryTest, PacketsAreFramedWhateverPiecesTheyComeIn) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    // Three pin packets make 210 bytes, sent in pieces that cycle through the case's sizes. The
    // last piece is cut at the stream's end, so Uneven sends 69, 2, 50, 69, 2 and then 18.
    Bytes stream;
    for (std::uint8_t pin = 0; pin < 3; ++pin) {
        const Bytes packet = MakePacket({0x7E, 8, 1, pin, 0});
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t piece = GetParam().pieces[i % GetParam().pieces.size()];
        client.Send(
            Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece)));
        at += piece;
        std::this_thread::sleep_for(1ms); // let the board read each piece on its own
    }
    // Three 5-byte successes, one per packet, and three packets served.
    const Bytes answers = client.Receive(15);
    EXPECT_EQ(answers.size(), 15u);
    for (std::size_t i = 0; i + 5 <= answers.size(); i += 5) {
        EXPECT_EQ(Bytes(answers.begin() + i, answers.begin() + i + 5), Success);
    }
    EXPECT_EQ(board.PacketsServed(), 3u);
}

// 32, 32 and 6 add up to one 70-byte packet per cycle, and OneByOne and AllAtOnce are the two
// extremes.
INSTANTIATE_TEST_SUITE_P(Pieces, SplitDeliveryTest,
                         testing::Values(Split{"AsTheEngineWrites", {32, 32, 6}},
                                         Split{"OneByOne", {1}}, Split{"Uneven", {69, 2, 50}},
                                         Split{"AllAtOnce", {210}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes where a packet must begin are refused until the line is quiet, a 0x7E among them too:
// the board cannot tell a packet that follows stray bytes at once from data.
TEST(BridgeTest, StrayBytesAreRefusedWithWhatFollowsUntilTheLineIsQuiet) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    // Three stray bytes, then a whole open packet: 73 bytes in all.
    Bytes stream{0x00, 0x13, 0x37};
    const Bytes packet = MakePacket({0x7E, 0, 1, 2});
    stream.insert(stream.end(), packet.begin(), packet.end());
    client.Send(stream);
    // 73 bytes refused: one failure for each 70 begun.
    const Bytes answers = client.Receive(10);
    ASSERT_EQ(answers.size(), 10u);
    EXPECT_TRUE(IsFailure(Bytes(answers.begin(), answers.begin() + 5)));
    EXPECT_TRUE(IsFailure(Bytes(answers.begin() + 5, answers.end())));
    // After the two failures nothing more comes, and once the line is quiet the same packet is
    // served.
    EXPECT_TRUE(client.Silent(50ms));
    EXPECT_EQ(client.Exchange(packet, 5), Success) << "not in step once the line was quiet";
}

// A part of a packet left unfinished is dropped after a while. When its rest comes after all,
// a 0x7E in that rest's data is not taken for the start of a packet (it would be a command the
// client never sent): the rest is refused with one failure.
TEST(BridgeTest, TheRestOfADroppedPacketIsRefusedWhateverItsDataHold) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    client.Open();
    // A write whose data, from byte 40 of the packet on, reads as a pin command.
    Bytes write = MakePacket({0x7E, 3, 1, 64});
    const Bytes inner = MakePacket({0x7E, 8, 1, 4, 0});
    // Bytes 40 to 69 become the first 30 bytes of a pin packet, so byte 40 is 0x7E followed by
    // command 8 on port 1.
    std::copy(inner.begin(), inner.begin() + 30, write.begin() + 40);
    // Only the first 40 bytes go out, and the loop waits up to 5 seconds for the board to log
    // their discard.
    client.Send(Bytes(write.begin(), write.begin() + 40));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Records(board, "discard").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(Records(board, "discard").size(), 1u) << "the unfinished part was not dropped";

    // The remaining 30 bytes begin with 0x7E, yet they must draw a single failure.
    client.Send(Bytes(write.begin() + 40, write.end()));

    EXPECT_TRUE(IsFailure(client.Receive(5)));
    EXPECT_TRUE(client.Silent(50ms)) << "more than one answer";
    const auto packets = Records(board, "packet");
    const auto whole = std::count_if(packets.begin(), packets.end(), [](const json& record) {
        // Transcript bytes are hex, two characters per byte, so 140 characters is one whole
        // 70-byte packet.
        return record["bytes"].get<std::string>().size() == 2 * 70;
    });
    EXPECT_EQ(whole, 1) << "a packet was carried out after the drop (the first is the SPI open)";
    EXPECT_EQ(client.Exchange(MakePacket({0x7E, 0, 1, 2}), 5), Success);
}

TEST(BridgeTest, APacketWithABadStartByteGetsOneFailureHoweverItArrives) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    const Bytes bad = MakePacket({0x3E, 8, 1, 4, 0});
    // The bad start byte is in the first 32 bytes, which already draw the failure; the other 38
    // must draw nothing.
    client.Send(Bytes(bad.begin(), bad.begin() + 32));
    EXPECT_TRUE(IsFailure(client.Receive(5)));
    client.Send(Bytes(bad.begin() + 32, bad.end()));
    EXPECT_TRUE(client.Silent(50ms));
    EXPECT_EQ(client.Exchange(MakePacket({0x7E, 0, 1, 2}), 5), Success);
}

// Waits until the board has seen `count` clients leave.
bool ClientsHaveLeft(const sim::VirtualBoard& board, std::uint64_t count,
                     std::chrono::milliseconds bound = 2000ms) {
    // Polls every millisecond until the board's count reaches count or the bound passes, then
    // reports the state at that moment.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (board.ClientsLeft() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    return board.ClientsLeft() >= count;
}

TEST(BridgeTest, ServesAClientThatClosesAndOpensAgainAndForgetsItsUnfinishedPacket) {
    sim::VirtualBoard board;
    {
        BridgeClient first(board.DevicePath());
        EXPECT_EQ(first.Exchange(MakePacket({0x7E, 0, 1, 2}), 5), Success);
        const Bytes packet = MakePacket({0x7E, 8, 1, 4, 0});
        // The first client leaves with 40 bytes of a packet sent and unanswered.
        first.Send(Bytes(packet.begin(), packet.begin() + 40));
    }
    ASSERT_TRUE(ClientsHaveLeft(board, 1));
    for (std::uint64_t visit = 1; visit <= 3; ++visit) {
        {
            BridgeClient again(board.DevicePath());
            EXPECT_EQ(again.Exchange(MakePacket({0x7E, 9, 1, 4, 0}), 5), Success) << visit;
        }
        // Each visit that ends adds one to ClientsLeft, so it reaches 2, 3 and 4.
        EXPECT_TRUE(ClientsHaveLeft(board, 1 + visit));
    }
    const auto discarded = Records(board, "discard");
    ASSERT_EQ(discarded.size(), 1u);
    // 80 hex characters are the 40 bytes left by the first client, dropped once and not carried
    // into any later visit.
    EXPECT_EQ(discarded[0]["bytes"].get<std::string>().size(), 80u);
}

// Another file on the port, opened for reading only or for both.
struct OtherOpener {
    const char* name;
    int mode;
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const OtherOpener& c, std::ostream* out) {
    *out << c.name;
}

class OtherOpenerTest : public testing::TestWithParam<OtherOpener> {};

// Every close of another file on the port makes the board look whether its client is still
// there: a client in the middle of a packet is never taken for gone, however often.
TEST_P(OtherOpenerTest, ComingAndGoingDoesNotEndTheVisitOfTheClientStillThere) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    const Bytes packet = MakePacket({0x7E, 0, 1, 2});
    for (int round = 0; round < 20; ++round) {
        // Each of 20 rounds leaves the client halfway through a packet while another file opens
        // and closes and the board looks. The rest of the packet must still draw a success.
        client.Send(Bytes(packet.begin(), packet.begin() + 40));
        const int other = open(board.DevicePath().c_str(), GetParam().mode | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(CloseAndAwaitTheBoardsLook(other, board.DevicePath())) << round;
        client.Send(Bytes(packet.begin() + 40, packet.end()));
        ASSERT_EQ(client.Receive(5), Success) << round;
    }
    EXPECT_EQ(board.ClientsLeft(), 0u);
}

// The visit ends when the last file on the port goes, whichever way it was opened.
TEST_P(OtherOpenerTest, TheVisitEndsWhenTheLastFileOnThePortGoes) {
    sim::VirtualBoard board;
    const int other = open(board.DevicePath().c_str(), GetParam().mode | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    int clientsFile = -1; // the client's file, closed after the client to await the board's look
    {
        BridgeClient client(board.DevicePath());
        EXPECT_EQ(client.Exchange(MakePacket({0x7E, 0, 1, 2}), 5), Success);
        // dup keeps the client's hold on the port after the client is destroyed, so closing the
        // copy later can be awaited with CloseAndAwaitTheBoardsLook.
        clientsFile = dup(client.Fd());
    }
    ASSERT_TRUE(CloseAndAwaitTheBoardsLook(clientsFile, board.DevicePath()));
    // The other file still holds the port, so no visit may end within 300 ms.
    EXPECT_FALSE(ClientsHaveLeft(board, 1, 300ms)) << "the visit ended while another file was open";
    ASSERT_TRUE(CloseAndAwaitTheBoardsLook(other, board.DevicePath()));
    // Closing the last file ends the visit, and it is counted exactly once.
    EXPECT_TRUE(ClientsHaveLeft(board, 1));
    EXPECT_EQ(board.ClientsLeft(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Openers, OtherOpenerTest,
                         testing::Values(OtherOpener{"ReadOnly", O_RDONLY},
                                         OtherOpener{"ReadWrite", O_RDWR}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeTest, TranscriptHoldsPacketsAnswersAndDecodedFlashCommands) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    client.Open();
    // Read opcode 0x03 with address bytes 01 02 03, then 40 bytes in, all under one chip select.
    client.Command({0x03, 0x01, 0x02, 0x03}, 40);
    const auto lines = board.Transcript();
    ASSERT_FALSE(lines.empty());
    const json first = json::parse(lines[0]);
    EXPECT_EQ(first["type"], "packet");
    EXPECT_EQ(first["seq"], 1);
    // The 4 header bytes in hex, then 132 zeros for the other 66 bytes. Seq 1 is the open, and its
    // response carries the same seq.
    EXPECT_EQ(first["bytes"], "7e000102" + std::string(132, '0'));
    EXPECT_EQ(json::parse(lines[1]),
              json::parse(R"({"type":"response","seq":1,"bytes":"7e00000000"})"));
    const auto flash = Records(board, "flash");
    ASSERT_EQ(flash.size(), 1u);
    // The address bytes 01 02 03 read as 0x010203, logged as 66051, and the length is the 40 bytes
    // read.
    EXPECT_EQ(flash[0], json::parse(R"({"type":"flash","opcode":3,"address":66051,"length":40})"));
    // Each packet served has exactly one packet record.
    EXPECT_EQ(Records(board, "packet").size(), board.PacketsServed());

    board.ClearTranscript();
    EXPECT_TRUE(board.Transcript().empty());
}

struct SyncWordCase {
    const char* name;
    int offset; // -1: none
    bool configured;
};

class FpgaRestartTest : public testing::TestWithParam<SyncWordCase> {};

TEST_P(FpgaRestartTest, ConfiguresWhenTheSyncWordIsNearTheStartOfFlash) {
    sim::VirtualBoard board;
    if (GetParam().offset >= 0) {
        board.SetFlash({0xAA, 0x99, 0x55, 0x66}, static_cast<std::uint32_t>(GetParam().offset));
    }
    BridgeClient client(board.DevicePath());
    // Pin 4 is driven low, then high. That rising edge restarts the FPGA once, and configured
    // follows whether the sync word was found.
    client.SetDirection(4, 0);
    client.SetLevel(4, 0);
    EXPECT_EQ(board.Fpga().restarts, 0u);
    client.SetLevel(4, 1);
    EXPECT_EQ(board.Fpga().restarts, 1u);
    EXPECT_EQ(board.Fpga().configured, GetParam().configured);
    const auto restarts = Records(board, "fpga");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0]["configured"], GetParam().configured);
}

// Offsets 255 and 256 mark how far into flash the sync word may start.
INSTANTIATE_TEST_SUITE_P(SyncWord, FpgaRestartTest,
                         testing::Values(SyncWordCase{"AtZero", 0, true},
                                         SyncWordCase{"AfterAHeader", 64, true},
                                         SyncWordCase{"LastPlace", 255, true},
                                         SyncWordCase{"TooFar", 256, false},
                                         SyncWordCase{"Missing", -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FpgaTest, RestartLineRisesOnlyFromLowAndAlsoWhenReleased) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    client.SetDirection(4, 0); // driven at its power-up level, high: no edge
    client.SetLevel(4, 1);
    EXPECT_EQ(board.Fpga().restarts, 0u);
    // The line is driven low first, so the release that follows is a rising edge and is the single
    // restart.
    client.SetLevel(4, 0);
    client.SetDirection(4, 1); // released: the board pulls it high
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

TEST(FpgaTest, ChipSelectIsLowOnlyWhilePinTwoIsADrivenOutput) {
    sim::VirtualBoard board;
    BridgeClient client(board.DevicePath());
    client.Open();
    client.SetLevel(2, 0); // still an input: the flash is not selected
    client.WriteByte(0x9F);
    // 0x9F was sent while nothing was selected, so no flash answers and the read gives 0xFF.
    EXPECT_EQ(client.Read(3), Bytes(3, 0xFF));
    client.SetDirection(2, 0); // now driven low: a command begins
    client.WriteByte(0x9F);
    // Now that pin 2 is driven low, the flash answers 0x9F with these three bytes.
    EXPECT_EQ(client.Read(3), (Bytes{0x20, 0x20, 0x15}));
    client.SetDirection(2, 1); // released: deselected, the command ends
    // Only the command sent while the flash was selected is logged as a flash command.
    EXPECT_EQ(Records(board, "flash").size(), 1u);
}

} // namespace
