// The board link and the bridge commands: opening and closing the port, the bytes of every
// command packet and the checks of every kind of answer.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace enginetest;

namespace {

constexpr std::uint32_t kBad = result::kBadResponse;

// --- A closed port -----------------------------------------------------------------------------

struct ClosedPortCase {
    const char* name;
    std::function<std::uint32_t(spartanConfig&)> operation;
};
void PrintTo(const ClosedPortCase& c, std::ostream* out) {
    *out << c.name;
}

class ClosedPort : public ::testing::TestWithParam<ClosedPortCase> {};

TEST_P(ClosedPort, GivesTwoAndSendsNothing) {
    RecordingEngine engine;
    engine.fileLength = 100;
    EXPECT_EQ(GetParam().operation(engine), result::kPortNotOpen);
    EXPECT_EQ(engine.lastResult, result::kPortNotOpen);
    EXPECT_EQ(engine.ExchangeCount(), 0u);
}

std::uint8_t scratch[64];

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, ClosedPort,
    ::testing::Values(
        ClosedPortCase{"SPIOpen", [](spartanConfig& e) { return e.SPIOpen(1); }},
        ClosedPortCase{"SetDirection",
                       [](spartanConfig& e) { return e.SPISetIODirection(1, 4, 0); }},
        ClosedPortCase{"SetValue", [](spartanConfig& e) { return e.SPISetIOValue(1, 4, 0); }},
        ClosedPortCase{"WriteByte", [](spartanConfig& e) { return e.SPIWriteByte(1, 0x9F); }},
        ClosedPortCase{"Write", [](spartanConfig& e) { return e.SPIWrite(1, scratch, 64); }},
        ClosedPortCase{"Read", [](spartanConfig& e) { return e.SPIRead(1, scratch, 32); }},
        ClosedPortCase{"Deselect", [](spartanConfig& e) { return e.FlashDeselect(1); }},
        ClosedPortCase{"Reselect", [](spartanConfig& e) { return e.FlashReselect(1); }},
        ClosedPortCase{"WriteBuffer",
                       [](spartanConfig& e) { return e.FlashWriteBuffer(1, scratch, 64); }},
        ClosedPortCase{"ConfigureBoard", [](spartanConfig& e) { return e.ConfigureBoard(1); }},
        ClosedPortCase{"FlashRead", [](spartanConfig& e) { return e.FlashRead(1, scratch, 64); }},
        ClosedPortCase{"Verify", [](spartanConfig& e) { return e.VerifyConfiguration(1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Opening and closing -----------------------------------------------------------------------

TEST(OpenPort, NoSuchDeviceLeavesThePortClosed) {
    spartanConfig engine;
    EXPECT_NE(engine.OpenPortByName("/dev/no-such-ostrum-port"), 0u);
    EXPECT_FALSE(engine.serial.IsOpen());
    EXPECT_NE(engine.OpenPort(250), 0u);  // COM250 names no device
    EXPECT_FALSE(engine.serial.IsOpen());
}

TEST(OpenPort, OpensComByNumberInTheDeviceNamespace) {
    sim::VirtualBoard board(FastBoard("nor-16m"));
    TempDir ports;
    std::filesystem::create_symlink(board.DevicePath(), ports.Path() / "COM12");
    const char* saved = std::getenv("OSTRUM_PORT_DIR");
    const std::string restore = saved ? saved : "";
    setenv("OSTRUM_PORT_DIR", ports.Path().c_str(), 1);
    spartanConfig engine;
    const std::uint32_t rc = engine.OpenPort(12);
    saved ? setenv("OSTRUM_PORT_DIR", restore.c_str(), 1) : unsetenv("OSTRUM_PORT_DIR");

    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(engine.SPIOpen(1), 0u);
    EXPECT_EQ(board.PacketsServed(), 1u);
}

TEST(OpenPort, ADeviceThatIsNoSerialPortIsClosedAgain) {
    spartanConfig engine;
    const std::uint32_t rc = engine.OpenPortByName("/dev/null");
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(engine.lastResult, rc);
    EXPECT_FALSE(engine.serial.IsOpen());
}

TEST(OpenPort, OpeningAnOpenPortClosesIt) {
    sim::VirtualBoard board(FastBoard("nor-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    EXPECT_EQ(engine.OpenPortByName(board.DevicePath().c_str()),
              CSerial::ERROR_ALREADY_INITIALIZED);
    EXPECT_FALSE(engine.serial.IsOpen());
    engine.ClosePort();  // closing a closed port does nothing
    EXPECT_FALSE(engine.serial.IsOpen());
    EXPECT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    EXPECT_EQ(engine.SPIOpen(1), 0u);
}

TEST(OpenPort, DestroyingTheEngineClosesThePort) {
    sim::VirtualBoard board(FastBoard("nor-16m"));
    auto engine = std::make_unique<spartanConfig>();
    ASSERT_EQ(engine->OpenPortByName(board.DevicePath().c_str()), 0u);
    CSerial other;
    EXPECT_NE(other.Open(board.DevicePath().c_str()), 0u);  // the port is held exclusively
    engine.reset();
    EXPECT_EQ(other.Open(board.DevicePath().c_str()), 0u);
}

// --- Command packets as the bridge receives them ------------------------------------------------

struct PacketCase {
    const char* name;
    std::uint32_t flashId;
    std::function<std::uint32_t(spartanConfig&)> operation;
    std::uint32_t result;
    std::vector<Bytes> packets;  // what the bridge receives, in order
};
void PrintTo(const PacketCase& c, std::ostream* out) {
    *out << c.name;
}

Bytes Counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

const Bytes kData = Counting(600);

Bytes Piece(std::size_t from, std::size_t count) {
    return Bytes(kData.begin() + static_cast<std::ptrdiff_t>(from),
                 kData.begin() + static_cast<std::ptrdiff_t>(from + count));
}

std::vector<Bytes> Deselect() {
    return {packet::Direction(1, 2, 0), packet::Level(1, 2, 1)};
}

std::vector<Bytes> Reselect() {
    return {packet::Direction(1, 2, 0), packet::Level(1, 2, 1), packet::Direction(1, 2, 0),
            packet::Level(1, 2, 0)};
}

// FlashWriteBuffer's traffic: reselect, 0x84, address 0, the data in pieces of 64, deselect.
std::vector<Bytes> BufferWrite(std::size_t count) {
    std::vector<Bytes> packets = Reselect();
    packets.push_back(packet::WriteByte(1, 0x84));
    packets.push_back(packet::Write(1, {0, 0, 0}));
    for (std::size_t offset = 0; offset < count; offset += 64) {
        packets.push_back(
            packet::Write(1, Piece(offset, std::min<std::size_t>(64, count - offset))));
    }
    for (const Bytes& p : Deselect()) {
        packets.push_back(p);
    }
    return packets;
}

class CommandPackets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(CommandPackets, AreSentByteForByte) {
    const PacketCase& c = GetParam();
    sim::VirtualBoard board(FastBoard("dataflash-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    ASSERT_EQ(engine.SPIOpen(1), 0u);
    board.ClearTranscript();
    engine.flashId = c.flashId;

    EXPECT_EQ(c.operation(engine), c.result);

    std::vector<Bytes> sent;
    for (const Exchange& exchange : ReadTranscript(board).exchanges) {
        sent.push_back(exchange.packet);
        EXPECT_TRUE(exchange.response.has_value());
    }
    ASSERT_EQ(sent.size(), c.packets.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(Hex(sent[i]), Hex(c.packets[i])) << "packet " << i;
    }
}

std::uint8_t readInto[32];

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandPackets,
    ::testing::Values(
        PacketCase{"OpenIgnoresItsPort",
                   0,
                   [](spartanConfig& e) { return e.SPIOpen(5); },
                   0,
                   {packet::Command(0, 1, 2)}},
        PacketCase{"Direction",
                   0,
                   [](spartanConfig& e) { return e.SPISetIODirection(1, 4, 0); },
                   0,
                   {packet::Command(8, 1, 4, 0)}},
        PacketCase{"Release",
                   0,
                   [](spartanConfig& e) { return e.SPISetIODirection(1, 3, 1); },
                   0,
                   {packet::Command(8, 1, 3, 1)}},
        PacketCase{"Level",
                   0,
                   [](spartanConfig& e) { return e.SPISetIOValue(1, 4, 1); },
                   0,
                   {packet::Command(9, 1, 4, 1)}},
        PacketCase{"WriteByte",
                   0,
                   [](spartanConfig& e) { return e.SPIWriteByte(1, 0x9F); },
                   0,
                   {packet::Command(7, 1, 0x9F)}},
        PacketCase{"WriteFillsTheWholePacket",
                   0,
                   [](spartanConfig& e) { return e.SPIWrite(1, kData.data(), 64); },
                   0,
                   {packet::Write(1, Piece(0, 64))}},
        PacketCase{"WriteOfThree",
                   0,
                   [](spartanConfig& e) { return e.SPIWrite(1, kData.data(), 3); },
                   0,
                   {packet::Write(1, Piece(0, 3))}},
        PacketCase{"ReadNothing",
                   0,
                   [](spartanConfig& e) { return e.SPIRead(1, readInto, 0); },
                   0,
                   {packet::Command(2, 1, 0)}},
        PacketCase{"ReadThirtyTwo",
                   0,
                   [](spartanConfig& e) { return e.SPIRead(1, readInto, 32); },
                   0,
                   {packet::Command(2, 1, 32)}},
        PacketCase{"Deselect", 0, [](spartanConfig& e) { return e.FlashDeselect(1); }, 0,
                   Deselect()},
        PacketCase{"Reselect", 0, [](spartanConfig& e) { return e.FlashReselect(1); }, 0,
                   Reselect()},
        PacketCase{"BufferOfSmallDataFlashPage", 0x231F,
                   [](spartanConfig& e) { return e.FlashWriteBuffer(1, kData.data(), 256); }, 0,
                   BufferWrite(256)},
        PacketCase{"BufferOverSmallDataFlashPage",
                   0x231F,
                   [](spartanConfig& e) { return e.FlashWriteBuffer(1, kData.data(), 257); },
                   result::kPageOverflow,
                   {}},
        PacketCase{"BufferOfLargeDataFlashPage", 0x261F,
                   [](spartanConfig& e) { return e.FlashWriteBuffer(1, kData.data(), 512); }, 0,
                   BufferWrite(512)},
        PacketCase{"BufferOverLargeDataFlashPage",
                   0x261F,
                   [](spartanConfig& e) { return e.FlashWriteBuffer(1, kData.data(), 513); },
                   result::kPageOverflow,
                   {}},
        PacketCase{"BufferWithoutLimitForOtherChips", 0x152020,
                   [](spartanConfig& e) { return e.FlashWriteBuffer(1, kData.data(), 600); }, 0,
                   BufferWrite(600)},
        PacketCase{"BufferOfSixtyFive", 0x261F,
                   [](spartanConfig& e) { return e.FlashWriteBuffer(1, kData.data(), 65); }, 0,
                   BufferWrite(65)},
        PacketCase{"BufferOfNothing", 0x261F,
                   [](spartanConfig& e) { return e.FlashWriteBuffer(1, kData.data(), 0); }, 0,
                   BufferWrite(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Answers the bridge may give ---------------------------------------------------------------

struct AnswerCase {
    const char* name;
    bool read;     // SPIRead of 2 bytes, else SPISetIODirection
    Bytes answer;  // what the bridge sends back (nothing: no answer)
    std::uint32_t result;
    Bytes data;  // what a read leaves in its destination
};
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AreCheckedOnTheirExaminedBytes) {
    const AnswerCase& c = GetParam();
    ScriptedBridge bridge([&](const Bytes&, std::size_t) { return c.answer; });
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(bridge.DevicePath().c_str()), 0u);
    std::uint8_t destination[2] = {0x55, 0x55};
    const std::uint32_t rc =
        c.read ? engine.SPIRead(1, destination, 2) : engine.SPISetIODirection(1, 4, 0);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(engine.lastResult, 0u);  // the transport worked; the answer decided
    if (c.read) {
        EXPECT_EQ(Bytes(destination, destination + 2), c.data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StatusAndData, Answers,
    ::testing::Values(
        AnswerCase{"Success", false, {0x7E, 0, 0, 0, 0}, 0, {}},
        AnswerCase{"BytesTwoAndFourNotExamined", false, {0x7E, 0, 0x55, 0, 0x55}, 0, {}},
        AnswerCase{"ShortButComplete", false, {0x7E, 0, 0, 0}, 0, {}},
        AnswerCase{"DataKindForStatus", false, {0x7E, 1, 0, 0, 0}, kBad, {}},
        AnswerCase{"FailureStatus", false, {0x7E, 0, 0, 1, 0}, kBad, {}},
        AnswerCase{"FailureStatusWhateverByteTwo", false, {0x7E, 0, 0xFF, 0x80, 0}, kBad, {}},
        AnswerCase{"WrongStart", false, {0x7D, 0, 0, 0, 0}, kBad, {}},
        AnswerCase{"NoStatusAnswer", false, {}, kBad, {}},
        AnswerCase{"Data", true, {0x7E, 1, 0, 0, 0, 0, 0xAB, 0xCD}, 0, {0xAB, 0xCD}},
        AnswerCase{"DataStatusByteNotExamined",
                   true,
                   {0x7E, 1, 9, 0xFF, 9, 9, 0xAB, 0xCD},
                   0,
                   {0xAB, 0xCD}},
        AnswerCase{"DataMissingIsBad", true, {0x7E, 1, 0, 0, 0, 0}, kBad, {0x55, 0x55}},
        AnswerCase{
            "StatusKindForData", true, {0x7E, 0, 0, 0, 0, 0, 0xAB, 0xCD}, kBad, {0x55, 0x55}},
        AnswerCase{"DataWrongStart", true, {0x7F, 1, 0, 0, 0, 0, 0xAB, 0xCD}, kBad, {0x55, 0x55}},
        AnswerCase{"NoDataAnswer", true, {}, kBad, {0x55, 0x55}}),
    [](const auto& info) { return std::string(info.param.name); });

// The virtual board's own faults, on a status and a data command.
struct FaultCase {
    const char* name;
    sim::FaultKind kind;
    int commandCode;
};
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class BoardFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BoardFaults, GiveBadResponse) {
    const FaultCase& c = GetParam();
    sim::VirtualBoard board(FastBoard("nor-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    ASSERT_EQ(engine.SPIOpen(1), 0u);
    board.AddFault(AtCommand(c.kind, c.commandCode));
    std::uint8_t data[4] = {};
    const std::uint32_t rc =
        c.commandCode == 2 ? engine.SPIRead(1, data, 4) : engine.SPISetIOValue(1, 4, 0);
    EXPECT_EQ(rc, kBad);
    // The next exchange is not disturbed by what the failed one left behind.
    EXPECT_EQ(engine.SPISetIOValue(1, 4, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    StatusAndData, BoardFaults,
    ::testing::Values(FaultCase{"FailStatus", sim::FaultKind::FailStatus, 9},
                      FaultCase{"DropStatus", sim::FaultKind::DropAnswer, 9},
                      FaultCase{"GarbageStatus", sim::FaultKind::GarbageStart, 9},
                      FaultCase{"DropData", sim::FaultKind::DropAnswer, 2},
                      FaultCase{"GarbageData", sim::FaultKind::GarbageStart, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardLink, ABoardThatVanishesGivesTheSerialError) {
    sim::VirtualBoard board(FastBoard("nor-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    board.AddFault(AtCommand(sim::FaultKind::HangUp, 0));
    engine.SPIOpen(1);  // the board goes away with this one
    const std::uint32_t rc = engine.SPISetIOValue(1, 4, 0);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, kBad);
    EXPECT_EQ(engine.lastResult, rc);
}

}  // namespace
