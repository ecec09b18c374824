// CSerial's blocking paths and settings on a real COM port, with the virtual board (or a real
// board) answering behind it.
#include "ComPortEnvironment.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace {

using Bytes70 = std::array<std::uint8_t, 70>;

// Opens the bridge's SPI unit: a command every board answers with a 5-byte status response.
Bytes70 OpenSpiPacket() {
    Bytes70 packet{};
    packet[0] = 0x7E;
    packet[1] = 0;
    packet[2] = 1;
    packet[3] = 2;
    return packet;
}

// Each test gets a fresh fixture, so it starts with the board's port open at 19200 baud, 8 data
// bits, no parity, one stop bit and no flow control, and no test sees another's settings.
class SerialComPort : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_BOARD_PORT();
        ASSERT_EQ(serial.Open(wintest::BoardDevice().c_str()), 0u);
        ASSERT_EQ(serial.SetLineFormat(19200, 8, CSerial::ParityNone, CSerial::StopOne), 0u);
        ASSERT_EQ(serial.SetFlowControl(CSerial::FlowNone), 0u);
    }

    CSerial serial;
};

// On a CSerial that was never opened, each call that needs the device returns 6. GetBaudRate and
// IsCtsOn cannot return an error code, so they give all ones and false and leave 6 in
// m_dwLastError instead. Close still returns 0.
TEST(SerialClosed, EveryOperationNeedingTheDeviceGives6) {
    CSerial serial;
    std::uint8_t byte = 0;
    EXPECT_EQ(serial.Read(&byte, 1), 6u);
    EXPECT_EQ(serial.Write(&byte, 1), 6u);
    EXPECT_EQ(serial.Purge(), 6u);
    EXPECT_EQ(serial.SetLineFormat(19200, 8, 0, 0), 6u);
    EXPECT_EQ(serial.SetReadMode(CSerial::ReadWaitForAll), 6u);
    EXPECT_EQ(serial.GetBaudRate(), 0xFFFFFFFFu);
    EXPECT_EQ(serial.m_dwLastError, 6u);
    EXPECT_FALSE(serial.IsCtsOn());
    EXPECT_EQ(serial.m_dwLastError, 6u);
    EXPECT_EQ(serial.Close(), 0u);
}

TEST(SerialAbsent, OpenGivesTheSystemsNumberAndALaterOpenWorks) {
    CSerial serial;
    // COM199 is expected to be absent, so Open passes on the system's error. ProbePort reports
    // such a port as 1, against 0 for a free port and 2 for a port held open elsewhere.
    EXPECT_EQ(serial.Open("\\\\.\\COM199"), 2u /* ERROR_FILE_NOT_FOUND */);
    EXPECT_FALSE(serial.IsOpen());
    EXPECT_EQ(CSerial::ProbePort("\\\\.\\COM199"), 1);
    // The failed Open must leave the object reusable: the same object then opens the board's port.
    REQUIRE_BOARD_PORT();
    EXPECT_EQ(serial.Open(wintest::BoardDevice().c_str()), 0u);
    EXPECT_TRUE(serial.IsOpen());
}

TEST_F(SerialComPort, OpenOnAnOpenPortGives1247AndTheFirstStaysUsable) {
    // A second Open on an object already open returns 1247 and keeps the first handle working, as
    // the Purge after it shows.
    EXPECT_EQ(serial.Open(wintest::BoardDevice().c_str()), 1247u);
    EXPECT_TRUE(serial.IsOpen());
    EXPECT_EQ(serial.Purge(), 0u);
}

TEST_F(SerialComPort, OpenEnablesTheEventsOfOpenAndSetsQueueSizes) {
    EXPECT_EQ(serial.GetEventMask(), 0x00C1u);
    CSerial sized;
    // The fixture's port is closed first so that a second object can open it, here with queue
    // sizes of 16 each.
    serial.Close();
    EXPECT_EQ(sized.Open(wintest::BoardDevice().c_str(), 16, 16), 0u);
}

// The fixture opens the port with default arguments, not overlapped. A finite timeout or a
// caller's record is then refused with 1, and count is still reset from 7 to 0.
TEST_F(SerialComPort, BlockingPortRefusesARecordOrAFiniteTimeout) {
    std::uint8_t byte = 0;
    std::uint32_t count = 7;
    CSerialOverlapped record;
    EXPECT_EQ(serial.Read(&byte, 1, &count, nullptr, 100), 1u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(serial.Write(&byte, 1, &count, &record), 1u);
    EXPECT_EQ(serial.WaitForEvent(nullptr, 100), 1u);
}

TEST_F(SerialComPort, LineSettingsReadBackAsSet) {
    EXPECT_EQ(serial.GetBaudRate(), 19200u);
    EXPECT_EQ(serial.GetDataBits(), 8);
    EXPECT_EQ(serial.GetParity(), 0);
    EXPECT_EQ(serial.GetStopBits(), 0);
    // Software flow comes first and None second, so the port ends as the fixture set it.
    for (auto mode : {CSerial::FlowSoftware, CSerial::FlowNone}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(serial.SetFlowControl(mode), 0u);
        EXPECT_EQ(serial.GetFlowControl(), mode);
    }
}

TEST_F(SerialComPort, HardwareHandshakeReadsBackAsSet) {
    SKIP_UNDER_WINE("a terminal has no DTR/DSR handshake, so the DTR handshake reads back off");
    ASSERT_EQ(serial.SetFlowControl(CSerial::FlowHardware), 0u);
    EXPECT_EQ(serial.GetFlowControl(), CSerial::FlowHardware);
}

TEST_F(SerialComPort, AnExchangeWithTheBoard) {
    const Bytes70 packet = OpenSpiPacket();
    ASSERT_EQ(serial.Purge(), 0u);
    std::uint32_t written = 0;
    // Purge runs first so that stale input cannot pass for the answer. The whole 70-byte packet
    // must be written in one call.
    ASSERT_EQ(serial.Write(packet.data(), 70, &written), 0u);
    EXPECT_EQ(written, 70u);
    std::array<std::uint8_t, 5> answer{};
    std::uint32_t read = 0;
    // The read must end with all 5 bytes, the first of them equal to the packet's first byte.
    ASSERT_EQ(serial.Read(answer.data(), 5, &read), 0u);
    ASSERT_EQ(read, 5u);
    EXPECT_EQ(answer[0], 0x7E);
    EXPECT_EQ(answer[1], 0); // a status response
}

TEST_F(SerialComPort, APromptReadWithNothingArrivingEndsWithNoBytes) {
    std::array<std::uint8_t, 5> buffer{1, 2, 3, 4, 5};
    // read starts at 9 and the buffer holds known bytes, to prove that a read finding nothing sets
    // the count to 0 and writes no data.
    std::uint32_t read = 9;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serial.Read(buffer.data(), 5, &read), 0u);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 5>{1, 2, 3, 4, 5}));
    EXPECT_LT(took, std::chrono::seconds(2)); // a bound, not a timing: it must not wait for ever
}

TEST_F(SerialComPort, PurgeDiscardsAnAnswerThatWaits) {
    const Bytes70 packet = OpenSpiPacket();
    ASSERT_EQ(serial.Write(packet.data(), 70), 0u);
    // Waits until the 5 answer bytes sit in the driver's input queue, so the Purge clearly has
    // something to discard.
    ASSERT_TRUE(wintest::WaitUntilInputQueued(serial.m_hPort, 5)) << "the answer never came";
    ASSERT_EQ(serial.Purge(), 0u);
    std::array<std::uint8_t, 5> answer{};
    std::uint32_t read = 9;
    EXPECT_EQ(serial.Read(answer.data(), 5, &read), 0u);
    EXPECT_EQ(read, 0u);
}

TEST_F(SerialComPort, WriteStringSendsTheTextWithoutItsTerminator) {
    std::uint32_t written = 0;
    // Three characters give a count of 3: the terminating zero is not sent.
    EXPECT_EQ(serial.WriteString("abc", &written), 0u);
    EXPECT_EQ(written, 3u);
    serial.Purge();
}

TEST_F(SerialComPort, ABlockingWaitReportsArrivingInput) {
    const Bytes70 packet = OpenSpiPacket();
    ASSERT_EQ(serial.Purge(), 0u);
    ASSERT_EQ(serial.Write(packet.data(), 70), 0u);
    EXPECT_EQ(serial.WaitForEvent(), 0u);
    // TakeEvents hands over the events gathered by the last wait and clears them, so the second
    // call below must give 0.
    const std::uint32_t events = serial.TakeEvents();
    if (wintest::UnderWine()) {
        // Wine on a pseudo-terminal ends about one blocking WaitCommEvent in ten with no bits at
        // all; what it does report must still be the input.
        EXPECT_EQ(events & ~CSerial::EV_RXCHAR, 0u);
    } else {
        EXPECT_EQ(events & CSerial::EV_RXCHAR, CSerial::EV_RXCHAR);
    }
    EXPECT_EQ(serial.TakeEvents(), 0u);
    serial.Purge();
}

TEST_F(SerialComPort, LineErrorsAndBreak) {
    // A freshly opened port reports no line errors, and the query itself sets no error.
    EXPECT_EQ(serial.GetLineErrors(), 0u);
    EXPECT_EQ(serial.m_dwLastError, 0u);
    EXPECT_EQ(serial.SendBreak(), 0u);
}

TEST_F(SerialComPort, ModemLinesAreRead) {
    SKIP_UNDER_WINE("GetCommModemStatus on a pseudo-terminal fails with error 50");
    // The line states are not checked; only m_dwLastError staying 0 after each query is.
    serial.IsCtsOn();
    EXPECT_EQ(serial.m_dwLastError, 0u);
    serial.IsDsrOn();
    serial.IsRingOn();
    serial.IsRlsdOn();
    EXPECT_EQ(serial.m_dwLastError, 0u);
}

TEST_F(SerialComPort, AnOpenPortIsHeldExclusively) {
    SKIP_UNDER_WINE("a second CreateFileA of an open port is not refused");
    CSerial second;
    // A second object cannot open a port the fixture holds, and ProbePort reports such a port as
    // 2.
    EXPECT_EQ(second.Open(wintest::BoardDevice().c_str()), 5u /* ERROR_ACCESS_DENIED */);
    EXPECT_EQ(CSerial::ProbePort(wintest::BoardDevice().c_str()), 2);
}

TEST(SerialProbe, AFreePortProbesFree) {
    REQUIRE_BOARD_PORT();
    EXPECT_EQ(CSerial::ProbePort(wintest::BoardDevice().c_str()), 0);
}

} // namespace
