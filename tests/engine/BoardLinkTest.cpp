// The board link and the bridge commands: opening and closing the port, the bytes of every
// command packet, and every kind of answer a bridge may give: whole or in pieces, late, short,
// with bytes before or after it. An answer is taken only when it is whole and well formed, and
// what one exchange leaves on the line never becomes the next exchange's answer.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace enginetest;

namespace {

// The result every rejected answer in this file must give; a board that goes away gives a serial
// error instead, and BoardLink.ABoardThatVanishesGivesTheSerialError keeps the two apart.
constexpr std::uint32_t kBad = result::kBadResponse;

// --- A closed port -----------------------------------------------------------------------------

struct ClosedPortCase {
    // PrintTo shows this, and it is also the generated test name, so it may hold only letters,
    // digits and underscores.
    const char* name;
    // One call on an engine that has never opened a port; its return is the value checked.
    std::function<std::uint32_t(spartanConfig&)> operation;
};
// Failure messages print a case by its name instead of the raw bytes of the struct and its
// std::function.
void PrintTo(const ClosedPortCase& c, std::ostream* out) {
    *out << c.name;
}

class ClosedPort : public ::testing::TestWithParam<ClosedPortCase> {};

// Each operation must stop at the closed port: it returns kPortNotOpen, records that as the last
// result, and sends no exchange to any bridge.
TEST_P(ClosedPort, GivesTwoAndSendsNothing) {
    RecordingEngine engine;
    // Set before any call, so the cases run with a nonzero file length; the port check still
    // decides every result.
    engine.fileLength = 100;
    EXPECT_EQ(GetParam().operation(engine), result::kPortNotOpen);
    EXPECT_EQ(engine.LastResult(), result::kPortNotOpen);
    // Zero exchanges: the port check comes before any packet is sent, even for writes of 64 bytes
    // and reads of 32.
    EXPECT_EQ(engine.ExchangeCount(), 0u);
}

// Shared source and destination for the cases' writes and reads; 64 bytes covers the largest size
// any case passes.
std::uint8_t scratch[64];

// One case for each engine operation that needs the port, each named by its name field.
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

// A device that is absent or no serial port: the serial class's own cases are in
// tests/serial; here the engine must not keep the port open after a failed set-up.
class OpenPortFailure : public ::testing::TestWithParam<const char*> {};

// A failed open must leave no half-open port behind: the code is nonzero, LastResult holds the
// same code, and PortIsOpen is false.
TEST_P(OpenPortFailure, LeavesThePortClosedWithItsError) {
    spartanConfig engine;
    const std::uint32_t rc = engine.OpenPortByName(GetParam());
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(engine.LastResult(), rc);
    EXPECT_FALSE(engine.PortIsOpen());
}

// One path that does not exist, and one that exists but is not a serial port.
INSTANTIATE_TEST_SUITE_P(Devices, OpenPortFailure,
                         ::testing::Values("/dev/no-such-ostrum-port", "/dev/null"));

// A scratch port directory maps COM 12 to the virtual board, and OSTRUM_PORT_DIR points the engine
// at that directory, so OpenPort(12) must reach this board.
TEST(OpenPort, OpensComByNumberInTheDeviceNamespace) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    Scratch ports;
    ports.MapCom(12, board.DevicePath());
    const char* saved = std::getenv("OSTRUM_PORT_DIR");
    // The value is copied at once because setenv may invalidate the pointer that getenv returned;
    // after that, the code checks only whether the pointer was null.
    const std::string restore = saved ? saved : "";
    setenv("OSTRUM_PORT_DIR", ports.PortDirectory().c_str(), 1);
    spartanConfig engine;
    const std::uint32_t rc = engine.OpenPort(12);
    // The variable is put back before any ASSERT can leave the test, so no later test sees the
    // scratch directory.
    saved ? setenv("OSTRUM_PORT_DIR", restore.c_str(), 1) : unsetenv("OSTRUM_PORT_DIR");

    ASSERT_EQ(rc, 0u);
    // One packet served by this board shows that the port number led to its device.
    EXPECT_EQ(engine.SPIOpen(1), 0u);
    EXPECT_EQ(board.PacketsServed(), 1u);
}

// A second open on an open port fails with ERROR_ALREADY_INITIALIZED and also closes the port, so
// a third open succeeds and the link works again.
TEST(OpenPort, OpeningAnOpenPortClosesIt) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    EXPECT_EQ(engine.OpenPortByName(board.DevicePath().c_str()),
              CSerial::ERROR_ALREADY_INITIALIZED);
    EXPECT_FALSE(engine.PortIsOpen());
    engine.ClosePort();  // closing a closed port does nothing
    EXPECT_FALSE(engine.PortIsOpen());
    EXPECT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    EXPECT_EQ(engine.SPIOpen(1), 0u);
}

// The destructor must release the port: while the engine holds it, another CSerial cannot open it,
// and once the engine is destroyed it can.
TEST(OpenPort, DestroyingTheEngineClosesThePort) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    auto engine = std::make_unique<spartanConfig>();
    ASSERT_EQ(engine->OpenPortByName(board.DevicePath().c_str()), 0u);
    CSerial other;
    EXPECT_NE(other.Open(board.DevicePath().c_str()), 0u);  // the port is held exclusively
    // This runs the destructor; ClosePort is never called first.
    engine.reset();
    EXPECT_EQ(other.Open(board.DevicePath().c_str()), 0u);
}

// --- Command packets as the bridge receives them ------------------------------------------------

struct PacketCase {
    const char* name;
    // Placed on the engine before the operation, with no identify exchange. FlashWriteBuffer's
    // page limit depends on it: 256 bytes for 0x231F, 512 for 0x261F, and 600 bytes are accepted
    // for 0x152020.
    std::uint32_t flashId;
    std::function<std::uint32_t(spartanConfig&)> operation;
    // The value the operation must return; a refused case expects its code and no packets at all.
    std::uint32_t result;
    std::vector<Bytes> packets;  // what the bridge receives, in order
};
void PrintTo(const PacketCase& c, std::ostream* out) {
    *out << c.name;
}

// Byte i is (i * 7 + 1) mod 256: 1, 8, 15 and so on, and i = 37 gives 260, kept as 4. Because 7 is
// odd, the values repeat only every 256 bytes, so a piece sent from the wrong offset shows up as
// different bytes.
Bytes Counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// 600 bytes, enough for the largest case: the 600-byte buffer write with no page limit.
const Bytes kData = Counting(600);

// Bytes [from, from + count) of kData; callers keep from + count within its 600 bytes.
Bytes Piece(std::size_t from, std::size_t count) {
    return Bytes(kData.begin() + static_cast<std::ptrdiff_t>(from),
                 kData.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// FlashDeselect's traffic: pin 2 of port 1 is given direction 0, then level 1.
std::vector<Bytes> Deselect() {
    return {packet::Direction(1, 2, 0), packet::Level(1, 2, 1)};
}

// FlashReselect's traffic: the deselect pair first, then direction 0 again and level 0, so the pin
// goes high before it goes low.
std::vector<Bytes> Reselect() {
    return {packet::Direction(1, 2, 0), packet::Level(1, 2, 1), packet::Direction(1, 2, 0),
            packet::Level(1, 2, 0)};
}

// FlashWriteBuffer's traffic: reselect, 0x84, address 0, the data in pieces of 64, deselect.
std::vector<Bytes> BufferWrite(std::size_t count) {
    std::vector<Bytes> packets = Reselect();
    packets.push_back(packet::WriteByte(1, 0x84));
    // The address is sent as three bytes, all zero here.
    packets.push_back(packet::Write(1, {0, 0, 0}));
    // The last piece takes what is left: 600 gives nine pieces of 64 and one of 24.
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

// Each command must reach the board as exactly the expected packets, in order, and every packet
// must get an answer.
TEST_P(CommandPackets, AreSentByteForByte) {
    const PacketCase& c = GetParam();
    sim::VirtualBoard board(BoardFor("dataflash-16m"));
    RecordingEngine engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    // The port is opened and SPIOpen sent before the transcript is cleared, so only the packets of
    // the operation under test are compared.
    ASSERT_EQ(engine.SPIOpen(1), 0u);
    board.ClearTranscript();
    // flashId is set directly, so the page limit comes from the case and no identify exchange
    // enters the transcript.
    engine.flashId = c.flashId;

    EXPECT_EQ(c.operation(engine), c.result);

    std::vector<Bytes> sent;
    for (const Exchange& exchange : ReadTranscript(board).exchanges) {
        sent.push_back(exchange.packet);
        // An exchange without a response would mean the board did not answer that packet.
        EXPECT_TRUE(exchange.response.has_value());
    }
    // The count is asserted first so that the indexed loop below never reads past either list.
    ASSERT_EQ(sent.size(), c.packets.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Compared as hex text so that a mismatch prints readable bytes, tagged with the packet's
        // index.
        EXPECT_EQ(Hex(sent[i]), Hex(c.packets[i])) << "packet " << i;
    }
}

// Destination for the read cases; 32 bytes covers the largest read.
std::uint8_t readInto[32];

// Cases of note: SPIOpen(5) still sends a packet for port 1; a read of 0 still sends its command
// with count 0; and a buffer larger than the chip's page size returns kPageOverflow before any
// packet, so its list is empty.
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

using testsupport::Delivery;

// A status answer: 0x7E, kind 0, then three bytes. The cases below show that bytes 2 and 4 are not
// examined, that byte 3 is the status, and that four bytes already make a whole status answer.
const Bytes kSuccess = {0x7E, 0, 0, 0, 0};
// The proper answer to the follow-up read of 3 bytes.
const Bytes kNextData = {0x11, 0x22, 0x33};
// The destination's starting bytes, so a rejected read shows it left them as they were.
const Bytes kUntouched = {0x55, 0x55, 0x55};

// A data answer: 0x7E, kind 1, four bytes that are not examined, then the data; for a read of 3 it
// is 9 bytes long.
Bytes DataAnswer(const Bytes& data) {
    Bytes answer = {0x7E, 1, 0, 0, 0, 0};
    answer.insert(answer.end(), data.begin(), data.end());
    return answer;
}

// Joins two deliveries into one, to put stray bytes before an answer or a second answer after it.
Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct AnswerCase {
    const char* name;
    bool read;         // SPIRead of 3 bytes, else SPISetIODirection
    Delivery delivery; // what the bridge sends back to it
    // The value the call under test must return.
    std::uint32_t result;
    Bytes data = kUntouched; // what the read leaves in its destination
};
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// The bridge's callback gets each packet with its index. Index 0, the exchange under test, gets
// the case's delivery; every later exchange gets a data answer of kNextData.
TEST_P(Answers, AreTakenOnlyWhenWholeAndLeaveNothingForTheNextExchange) {
    const AnswerCase& c = GetParam();
    // The exchange after the one under test, a read of 3 bytes, gets its own proper answer.
    FakeBridge bridge([&](const Bytes&, std::size_t index) {
        return index == 0 ? c.delivery : Delivery(DataAnswer(kNextData));
    });
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(bridge.DevicePath().c_str()), 0u);

    // Starts as kUntouched, which a rejected read must leave in place.
    Bytes destination = kUntouched;
    const std::uint32_t rc =
        c.read ? engine.SPIRead(1, destination.data(), 3) : engine.SPISetIODirection(1, 4, 0);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(engine.LastResult(), 0u); // the transport worked; the answer decided
    if (c.read) {
        EXPECT_EQ(destination, c.data);
    }

    // Whatever of the answer was still on its way has landed.
    ASSERT_TRUE(bridge.WaitUntilAnswered(1));
    // The follow-up read. If the engine had left bytes of the earlier answer unread, such as the
    // second answer in WithAnotherAnswerAfter or an answer that came late, this read would take
    // them in place of kNextData.
    Bytes next(3);
    EXPECT_EQ(engine.SPIRead(1, next.data(), 3), 0u);
    EXPECT_EQ(next, kNextData) << "the next exchange took what the earlier one left";
}

// The data the read cases expect to land in the destination.
const Bytes kAnswered = {0xA1, 0xA2, 0xA3};

// Status answers. A pause of 5 between pieces is waited out, but a rest or a whole answer that
// comes after 150 is too late. Any byte before the start byte fails the answer, even a lone 0x7E,
// so the answer is not searched for a later start byte.
INSTANTIATE_TEST_SUITE_P(
    Status, Answers,
    ::testing::Values(
        AnswerCase{"Success", false, kSuccess, 0},
        AnswerCase{"BytesTwoAndFourNotExamined", false, Bytes{0x7E, 0, 0x55, 0, 0x55}, 0},
        AnswerCase{"ShortButComplete", false, Bytes{0x7E, 0, 0, 0}, 0},
        AnswerCase{"WithoutItsStatusByte", false, Bytes{0x7E, 0, 0}, kBad},
        AnswerCase{"DataKind", false, Bytes{0x7E, 1, 0, 0, 0}, kBad},
        AnswerCase{"FailureStatus", false, Bytes{0x7E, 0, 0, 1, 0}, kBad},
        AnswerCase{"FailureStatusWhateverByteTwo", false, Bytes{0x7E, 0, 0xFF, 0x80, 0}, kBad},
        AnswerCase{"WrongStart", false, Bytes{0x81, 0, 0, 0, 0}, kBad},
        AnswerCase{"NoAnswer", false, Delivery(), kBad},
        AnswerCase{"InPiecesWithPauses", false,
                   Delivery({{0, {0x7E}}, {5, {0, 0}}, {5, {0, 0}}}), 0},
        AnswerCase{"WhoseRestComesTooLate", false, Delivery({{0, {0x7E, 0}}, {150, {0, 0, 0}}}),
                   kBad},
        AnswerCase{"AnsweredLate", false, Delivery({{150, kSuccess}}), kBad},
        AnswerCase{"WithAnotherAnswerAfter", false, Join(kSuccess, kSuccess), 0},
        AnswerCase{"AfterStrayBytes", false, Join({0x00, 0x55}, kSuccess), kBad},
        AnswerCase{"AfterAStrayStartByte", false, Join({0x7E}, kSuccess), kBad}),
    [](const auto& info) { return std::string(info.param.name); });

// Data answers for a read of 3. Data short by even one byte fails, and so does a status-kind
// answer; the four bytes after the kind are not examined, and whenever the answer is refused the
// destination keeps kUntouched.
INSTANTIATE_TEST_SUITE_P(
    Data, Answers,
    ::testing::Values(
        AnswerCase{"Data", true, DataAnswer(kAnswered), 0, kAnswered},
        AnswerCase{"StatusByteNotExamined", true, Bytes{0x7E, 1, 9, 0xFF, 9, 9, 0xA1, 0xA2, 0xA3},
                   0, kAnswered},
        AnswerCase{"WithoutAnyData", true, DataAnswer({}), kBad},
        AnswerCase{"WithoutItsLastByte", true, DataAnswer({0xA1, 0xA2}), kBad},
        AnswerCase{"StatusKind", true, Bytes{0x7E, 0, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3}, kBad},
        AnswerCase{"WrongStart", true, Bytes{0x81, 1, 0, 0, 0, 0, 0xA1, 0xA2, 0xA3}, kBad},
        AnswerCase{"NoAnswer", true, Delivery(), kBad},
        AnswerCase{"InPiecesWithPauses", true,
                   Delivery({{0, {0x7E, 1, 0}}, {5, {0, 0, 0, 0xA1}}, {5, {0xA2, 0xA3}}}), 0,
                   kAnswered},
        AnswerCase{"AnsweredLate", true, Delivery({{150, DataAnswer(kAnswered)}}), kBad},
        AnswerCase{"WithAnotherAnswerAfter", true,
                   Join(DataAnswer(kAnswered), DataAnswer({0xB1, 0xB2, 0xB3})), 0, kAnswered},
        AnswerCase{"AfterAStrayStartByte", true, Join({0x7E}, DataAnswer(kAnswered)), kBad}),
    [](const auto& info) { return std::string(info.param.name); });

// A hang-up placed at command 0 takes the board away during the first SPIOpen, whose result is not
// checked. The next call must fail with the serial error, which is neither 0 nor kBad, and
// LastResult must hold that error.
TEST(BoardLink, ABoardThatVanishesGivesTheSerialError) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    board.AddFault(AtCommand(sim::FaultKind::HangUp, 0));
    engine.SPIOpen(1);  // the board goes away with this one
    const std::uint32_t rc = engine.SPISetIOValue(1, 4, 0);
    EXPECT_NE(rc, 0u);
    EXPECT_NE(rc, kBad);
    EXPECT_EQ(engine.LastResult(), rc);
}

// The link keeps what came for an answer that failed its check: none of it in time (an answer
// cut short or late) is told apart from a wrong one, with its first bytes and the good answers
// before it.
TEST(BoardLink, ABadAnswerRecordsWhatCameAndTheGoodAnswersBeforeIt) {
    // Three faults, each meeting the fourth SPIOpen after three good answers.
    struct Case {
        sim::FaultKind kind;
        // How many bytes of the failed answer came; a whole status answer is 5.
        std::uint32_t received;
        bool startByte; // the answer began with 0x7E
    };
    // DropAnswer sends nothing, FailStatus sends a whole answer with a failing status, and
    // GarbageStart sends 5 bytes without the start byte.
    for (const Case& c : {Case{sim::FaultKind::DropAnswer, 0, false},
                          Case{sim::FaultKind::FailStatus, 5, true},
                          Case{sim::FaultKind::GarbageStart, 5, false}}) {
        sim::VirtualBoard board(BoardFor("nor-16m"));
        board.AddFault(AtPacket(c.kind, 4));
        spartanConfig engine;
        ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(engine.SPIOpen(1), 0u);
        }

        // The fourth SPIOpen meets the fault placed at packet 4.
        EXPECT_EQ(engine.SPIOpen(1), kBad);

        const ResultCause cause = engine.LastFailure();
        ASSERT_TRUE(cause.answer.has_value());
        EXPECT_EQ(cause.answer->received, c.received);
        EXPECT_EQ(cause.answer->expected, 5u);
        // CutShort holds only when fewer than the expected 5 bytes came, so of these cases only
        // DropAnswer is cut short.
        EXPECT_EQ(cause.answer->CutShort(), c.received < 5);
        EXPECT_EQ(cause.answer->goodAnswers, 3u);
        EXPECT_EQ(cause.answer->start[0] == 0x7E, c.startByte);
        // With nothing received, the first bytes kept must all be zero.
        if (c.received == 0) {
            EXPECT_EQ(cause.answer->start, (std::array<std::uint8_t, 3>{}));
        }
    }
}

}  // namespace
