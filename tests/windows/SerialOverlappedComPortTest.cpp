// CSerial's overlapped paths on a real COM port: the class's own event, and callers' records.
#include "ComPortEnvironment.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

std::array<std::uint8_t, 70> OpenSpiPacket() {
    std::array<std::uint8_t, 70> packet{};
    packet[0] = 0x7E;
    packet[2] = 1;
    packet[3] = 2;
    return packet;
}

class OverlappedComPort : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_BOARD_PORT();
        ASSERT_EQ(serial.Open(wintest::BoardDevice().c_str(), 0, 0, true), 0u);
        ASSERT_NE(serial.m_hevtOverlapped, nullptr);
        ASSERT_EQ(serial.SetLineFormat(19200, 8, 0, 0), 0u);
        ASSERT_EQ(serial.SetFlowControl(CSerial::FlowNone), 0u);
        ASSERT_EQ(serial.Purge(), 0u);
    }

    CSerial serial;
};

TEST_F(OverlappedComPort, AnExchangeOnTheClassesEvent) {
    const auto packet = OpenSpiPacket();
    std::uint32_t written = 0;
    ASSERT_EQ(serial.Write(packet.data(), 70, &written, nullptr, 1000), 0u);
    EXPECT_EQ(written, 70u);
    std::array<std::uint8_t, 5> answer{};
    std::uint32_t read = 0;
    ASSERT_EQ(serial.Read(answer.data(), 5, &read, nullptr, 1000), 0u);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ(answer[0], 0x7E);
}

// With ReadWaitForAll nothing ends the read but the class's own time-out.
TEST_F(OverlappedComPort, ATimedReadWithNothingArrivingGives1460) {
    ASSERT_EQ(serial.SetReadMode(CSerial::ReadWaitForAll), 0u);
    std::array<std::uint8_t, 5> answer{};
    std::uint32_t read = 9;
    EXPECT_EQ(serial.Read(answer.data(), 5, &read, nullptr, 100), CSerial::ERROR_TIMEOUT);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(serial.m_dwLastError, CSerial::ERROR_TIMEOUT);
    // The port still works after the cancelled read.
    ASSERT_EQ(serial.SetReadMode(CSerial::ReadReturnPromptly), 0u);
    const auto packet = OpenSpiPacket();
    ASSERT_EQ(serial.Write(packet.data(), 70, nullptr, nullptr, 1000), 0u);
    EXPECT_EQ(serial.Read(answer.data(), 5, &read, nullptr, 1000), 0u);
    EXPECT_EQ(read, 5u);
}

TEST_F(OverlappedComPort, AReadOnTheCallersRecordFinishesThere) {
    ASSERT_EQ(serial.SetReadMode(CSerial::ReadWaitForAll), 0u);
    CSerialEvent event;
    CSerialOverlapped record;
    record.hEvent = &event;
    std::array<std::uint8_t, 5> answer{};
    std::uint32_t read = 0;
    ASSERT_EQ(serial.Read(answer.data(), 5, &read, &record), 0u);
    const auto packet = OpenSpiPacket();
    ASSERT_EQ(serial.Write(packet.data(), 70, nullptr, nullptr, 1000), 0u);
    ASSERT_TRUE(event.Wait(5000));
    std::uint32_t count = 0;
    EXPECT_EQ(serial.GetOverlappedResult(&record, &count, true), 0u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(answer[0], 0x7E);
}

TEST_F(OverlappedComPort, ClosingEndsAPendingReadOnARecord) {
    ASSERT_EQ(serial.SetReadMode(CSerial::ReadWaitForAll), 0u);
    CSerialOverlapped record; // no event of its own
    std::array<std::uint8_t, 5> answer{};
    std::uint32_t read = 0;
    ASSERT_EQ(serial.Read(answer.data(), 5, &read, &record), 0u);
    EXPECT_EQ(serial.Close(), 0u);
    EXPECT_NE(record.Internal.load(), CSerial::STATUS_PENDING);
    EXPECT_NE(record.Internal.load(), 0u);
}

TEST_F(OverlappedComPort, AWaitOnTheClassesEventReportsArrivingInput) {
    SKIP_UNDER_WINE("an overlapped WaitCommEvent completes after ~5 ms with an empty mask");
    const auto packet = OpenSpiPacket();
    ASSERT_EQ(serial.Write(packet.data(), 70, nullptr, nullptr, 1000), 0u);
    EXPECT_EQ(serial.WaitForEvent(nullptr, 2000), 0u);
    EXPECT_EQ(serial.TakeEvents() & CSerial::EV_RXCHAR, CSerial::EV_RXCHAR);
}

TEST_F(OverlappedComPort, ATimedWaitForAnEventThatNeverComesGives1460) {
    SKIP_UNDER_WINE("an overlapped WaitCommEvent completes after ~5 ms with an empty mask");
    ASSERT_EQ(serial.SetEventMask(CSerial::EV_BREAK), 0u);
    EXPECT_EQ(serial.WaitForEvent(nullptr, 100), CSerial::ERROR_TIMEOUT);
}

} // namespace
