// Each fault does what it says, when its trigger says.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <unistd.h>

using namespace simtest;
using sim::Fault;
using sim::FaultKind;

namespace {

// Success is the whole 5-byte answer expected for an accepted packet. SpiOpen and SpiWriteByte are
// full packets built by MakePacket.
const Bytes Success{0x7E, 0, 0, 0, 0};
const Bytes SpiOpen = MakePacket({0x7E, 0, 1, 2});
const Bytes SpiWriteByte = MakePacket({0x7E, 7, 1, 0x00});

// The client is not opened in the constructor, so a test can put a fault on the open packet
// itself. Tests that talk to the flash call Open() first.
class FaultTest : public testing::Test {
protected:
    FaultTest() : board({.chip = "nor-16m"}), client(board.DevicePath()) {}

    // Reads one status byte with 0x05. Bit 0 is set while the NOR chip is busy.
    std::uint8_t NorStatus() { return client.Command({0x05}, 1).at(0); }

    sim::VirtualBoard board;
    BridgeClient client;
};

TEST_F(FaultTest, FailStatusAnswersFailureAndLeavesThePacketUndone) {
    // Command code 0 is the second byte of SpiOpen, so the trigger fires on the first open.
    board.AddFault({.kind = FaultKind::FailStatus, .when = {.commandCode = 0}});
    const Bytes answer = client.Exchange(SpiOpen, 5);
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_EQ(answer[0], 0x7E);
    // A nonzero fourth byte marks failure, where Success has zero.
    EXPECT_NE(answer[3], 0);
    // The write fails because the failed open was never carried out. The next open succeeds
    // because the fault has been used up.
    EXPECT_NE(client.Exchange(SpiWriteByte, 5), Success) << "SPI unit opened all the same";
    EXPECT_EQ(client.Exchange(SpiOpen, 5), Success) << "a fault strikes once";
}

TEST_F(FaultTest, DropAnswerCarriesThePacketOutButSendsNothing) {
    board.AddFault({.kind = FaultKind::DropAnswer, .when = {.commandCode = 0}});
    // Send rather than Exchange, because no answer must come. Silent checks that nothing arrives
    // within 100 ms.
    client.Send(SpiOpen);
    EXPECT_TRUE(client.Silent(100ms));
    EXPECT_EQ(client.Exchange(SpiWriteByte, 5), Success);
    int answersToFirst = 0;
    // Each transcript line is a JSON record. The loop counts response records for sequence number
    // 1, the dropped packet, adding each bool as 0 or 1.
    for (const auto& line : board.Transcript()) {
        const auto record = nlohmann::json::parse(line);
        answersToFirst += record["type"] == "response" && record["seq"] == 1;
    }
    EXPECT_EQ(answersToFirst, 0) << "the transcript shows an answer that was never sent";
}

TEST_F(FaultTest, GarbageStartSpoilsTheStartByteOfAnAnswer) {
    // packet = 1 fires on the first packet the board serves.
    board.AddFault({.kind = FaultKind::GarbageStart, .when = {.packet = 1}});
    const Bytes answer = client.Exchange(SpiOpen, 5);
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_NE(answer[0], 0x7E);
    // Only the start byte is spoiled, and the rest must equal Success's last four bytes.
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.end()), Bytes(Success.begin() + 1, Success.end()));
    EXPECT_EQ(client.Exchange(SpiWriteByte, 5), Success) << "the packet was carried out";
}

TEST_F(FaultTest, HangUpMakesTheBoardVanish) {
    // The first exchange is answered normally and the fault fires on the second packet.
    // PacketsServed is 2 because it counts the packet that triggered the hang-up.
    board.AddFault({.kind = FaultKind::HangUp, .when = {.packet = 2}});
    EXPECT_EQ(client.Exchange(SpiOpen, 5), Success);
    client.Send(SpiWriteByte);
    std::uint8_t byte;
    // A raw read on the descriptor returns 0 or -1 once the board hangs up, hence the check is
    // only that it is at most zero.
    const ssize_t got = read(client.Fd(), &byte, 1); // the hang-up ends the read
    EXPECT_LE(got, 0);
    EXPECT_TRUE(board.HungUp());
    EXPECT_EQ(board.PacketsServed(), 2u);
}

TEST_F(FaultTest, StayBusyLetsTheCommandStartButItNeverEnds) {
    board.SetFlash(Bytes(16, 0x00));
    // The trigger fires on the packet carrying opcode 0xD8. The 16 zeroed bytes let the erase be
    // seen at byte 0.
    board.AddFault({.kind = FaultKind::StayBusy, .when = {.flashOpcode = 0xD8}});
    client.Open();
    client.Command({0x06});
    client.Command({0xD8, 0, 0, 0});
    // Twenty polls in a row must all see bit 0 set. Clearing the faults makes the very next status
    // read show ready.
    for (int poll = 0; poll < 20; ++poll) {
        ASSERT_EQ(NorStatus() & 1, 1) << "ready at poll " << poll;
    }
    EXPECT_EQ(board.Flash()[0], 0xFF) << "the erase itself was carried out";
    board.ClearFaults();
    EXPECT_EQ(NorStatus() & 1, 0);
}

TEST_F(FaultTest, FlipBitLeavesOneBitInvertedAfterTheNextProgramOfItsPage) {
    // The fault is put on byte 0x105, bit 3, with an empty trigger. After zeros are programmed
    // over it, that byte must read 0x08, the one bit left set.
    board.AddFault({.kind = FaultKind::FlipBit, .when = {}, .address = 0x105, .bit = 3});
    client.Open();
    // Opcode 0x02, address 0x000100, then 256 zero data bytes, covering 0x100..0x1FF.
    Bytes zeros{0x02, 0x00, 0x01, 0x00};
    zeros.resize(4 + 256, 0x00);
    // Each call is write enable, then the program, then a poll until bit 0 clears.
    const auto programZeros = [&] {
        client.Command({0x06});
        client.Command(zeros);
        client.PollUntilReady(0x05, false, 0);
    };
    programZeros();
    auto flash = board.Flash();
    EXPECT_EQ(flash[0x105], 0x08);
    // 255 of the 256 programmed bytes are 0x00, so exactly one byte kept a bit. A bus read at
    // 0x105 must give the same 0x08.
    EXPECT_EQ(std::count(flash.begin() + 0x100, flash.begin() + 0x200, 0x00), 255) << "one bit";
    EXPECT_EQ(client.Command({0x03, 0x00, 0x01, 0x05}, 1), Bytes{0x08});

    client.Command({0x06});
    // Erases the sector at 0, which holds the page, and then programs it again. All 256 bytes must
    // now be 0x00, so the flip struck only once.
    client.Command({0xD8, 0x00, 0x00, 0x00});
    client.PollUntilReady(0x05, false, 0);
    programZeros();
    flash = board.Flash();
    EXPECT_EQ(std::count(flash.begin() + 0x100, flash.begin() + 0x200, 0x00), 256) << "once";
}

// Buffer 1 is filled with 0x10 and programmed to address 0x100. Byte 300 lies inside that page, so
// bit 0 flipped turns it into 0x11, while neighbouring byte 301 stays 0x10.
TEST(FaultOnDataFlashTest, FlipBitStrikesThePageProgrammedFromTheBuffer) {
    sim::VirtualBoard board({.chip = "dataflash-2m", .powerOfTwoPages = true});
    board.AddFault({.kind = FaultKind::FlipBit, .when = {}, .address = 300, .bit = 0});
    BridgeClient client(board.DevicePath());
    client.Open();
    Bytes write{0x84, 0, 0, 0};
    write.resize(4 + 256, 0x10);
    client.Command(write);
    client.Command({0x83, 0x00, 0x01, 0x00});
    client.PollUntilReady(0xD7, true, 7);
    EXPECT_EQ(board.Flash()[300], 0x11);
    EXPECT_EQ(board.Flash()[301], 0x10);
}

TEST_F(FaultTest, SlowAnswerComesOnlyAfterItsDelay) {
    // Nothing may arrive within 80 ms of a 200 ms delay, and the full Success answer must follow
    // within 2 s.
    board.AddFault({.kind = FaultKind::SlowAnswer, .when = {.commandCode = 0}, .delayMs = 200});
    client.Send(SpiOpen);
    EXPECT_TRUE(client.Receive(5, 80ms).empty()) << "answered before the delay";
    EXPECT_EQ(client.Receive(5, 2000ms), Success);
}

TEST_F(FaultTest, OpcodeTriggerCountsTheOpcodePacketsOfThatFlashCommand) {
    // occurrence 2 fires on the second packet that carries opcode 0x05. The status read in
    // NorStatus is the first, so it is answered normally.
    board.AddFault({.kind = FaultKind::FailStatus, .when = {.flashOpcode = 0x05, .occurrence = 2}});
    client.Open();
    EXPECT_EQ(NorStatus(), 0);
    // Reselect and Deselect frame each hand-built write, so 0x05 opens a new transaction. The
    // second one fails and the third one succeeds.
    client.Reselect();
    EXPECT_NE(client.Exchange(MakePacket({0x7E, 7, 1, 0x05}), 5), Success);
    client.Deselect();
    client.Reselect();
    EXPECT_EQ(client.Exchange(MakePacket({0x7E, 7, 1, 0x05}), 5), Success);
    client.Deselect();
}

TEST_F(FaultTest, PrefixTriggerPicksOutThePacketThatRaisesTheRestartLine) {
    // The prefix matches exactly the packet setting pin 4 to level 1. The restart count of 1 shows
    // the packet was carried out even though its answer was dropped.
    board.AddFault({.kind = FaultKind::DropAnswer, .when = {.prefix = {0x7E, 9, 1, 4, 1}}});
    client.SetDirection(4, 0);
    client.SetLevel(4, 0);
    client.Send(MakePacket({0x7E, 9, 1, 4, 1}));
    EXPECT_TRUE(client.Silent(100ms));
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

// The fields the parsed fault must have for one spec text.
struct SpecCase {
    const char* text;
    FaultKind kind;
    sim::FaultTrigger when;
    std::uint32_t address;
    std::uint8_t bit;
    std::uint32_t delayMs;
};

class FaultSpecTest : public testing::TestWithParam<SpecCase> {};

TEST_P(FaultSpecTest, Parses) {
    std::string error;
    // Returns an empty result on failure and fills `error`. Every field is compared, so stray
    // defaults fail too.
    const auto fault = sim::ParseFault(GetParam().text, error);
    ASSERT_TRUE(fault) << error;
    EXPECT_EQ(fault->kind, GetParam().kind);
    EXPECT_EQ(fault->when.packet, GetParam().when.packet);
    EXPECT_EQ(fault->when.commandCode, GetParam().when.commandCode);
    EXPECT_EQ(fault->when.flashOpcode, GetParam().when.flashOpcode);
    EXPECT_EQ(fault->when.occurrence, GetParam().when.occurrence);
    EXPECT_EQ(fault->when.prefix, GetParam().when.prefix);
    EXPECT_EQ(fault->address, GetParam().address);
    EXPECT_EQ(fault->bit, GetParam().bit);
    EXPECT_EQ(fault->delayMs, GetParam().delayMs);
}

// The spec form is kind@trigger#occurrence:parameters. Opcodes may be hex or decimal, for example
// 216 is 0xD8, and a prefix is given as hex digits.
INSTANTIATE_TEST_SUITE_P(
    Specs, FaultSpecTest,
    testing::Values(SpecCase{"hangup@packet=120", FaultKind::HangUp, {.packet = 120}, 0, 0, 0},
                    SpecCase{"fail@opcode=0x02#5",
                             FaultKind::FailStatus,
                             {.flashOpcode = 2, .occurrence = 5},
                             0,
                             0,
                             0},
                    SpecCase{"drop@command=9,prefix=7e090104#2",
                             FaultKind::DropAnswer,
                             {.commandCode = 9, .occurrence = 2, .prefix = {0x7E, 9, 1, 4}},
                             0,
                             0,
                             0},
                    SpecCase{"garbage", FaultKind::GarbageStart, {}, 0, 0, 0},
                    SpecCase{
                        "staybusy@opcode=216", FaultKind::StayBusy, {.flashOpcode = 0xD8}, 0, 0, 0},
                    SpecCase{"flipbit@opcode=0x83#3:address=0x1234,bit=7",
                             FaultKind::FlipBit,
                             {.flashOpcode = 0x83, .occurrence = 3},
                             0x1234,
                             7,
                             0},
                    SpecCase{"slow@command=2#3:delay=200",
                             FaultKind::SlowAnswer,
                             {.commandCode = 2, .occurrence = 3},
                             0,
                             0,
                             200}));

class BadFaultSpecTest : public testing::TestWithParam<const char*> {};

// The reason must quote the spec text. For "" the find always succeeds, so that case checks only
// the refusal.
TEST_P(BadFaultSpecTest, IsRefusedWithAReason) {
    std::string error;
    EXPECT_FALSE(sim::ParseFault(GetParam(), error));
    EXPECT_NE(error.find(GetParam()), std::string::npos) << error;
}

// Refused specs include packet 0, an opcode above a byte, occurrence 0, bit 8, an odd-length
// prefix, a parameter with no value, and a parameter the kind does not take.
INSTANTIATE_TEST_SUITE_P(Specs, BadFaultSpecTest,
                         testing::Values("", "explode", "fail@", "fail@packet=0", "fail@packet=x",
                                         "fail@opcode=0x100", "fail@size=3", "fail@packet=1#0",
                                         "drop@prefix=7e0", "slow:bit=1", "flipbit:bit=8",
                                         "slow:delay", "fail:delay=5"));

} // namespace
