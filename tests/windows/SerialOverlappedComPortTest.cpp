// CSerial's overlapped paths on a real COM port: the class's own event, and callers' records.
#include "ComPortEnvironment.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <thread>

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

// One transfer on a caller's record with two waiters: one on the record's event (another
// thread) and one on the record. A finished transfer stores its outcome, wakes the record's
// waiters, then signals the event, whether it finished at once or in the background: the
// event's waiter finds the outcome in the record, and the record's waiter returns with the
// event already signalled. Returns the outcome the record's waiter got.
std::uint32_t TransferWithTwoWaiters(CSerial& serial, bool reading, std::uint8_t* data,
                                     std::uint32_t count, int round) {
    auto event = std::make_unique<CSerialEvent>();
    auto record = std::make_unique<CSerialOverlapped>();
    record->hEvent = event.get();
    std::uintptr_t seenByEventWaiter = CSerial::STATUS_PENDING;
    std::thread eventWaiter([&] {
        if (event->Wait(5000))
            seenByEventWaiter = record->Internal;
    });
    std::uint32_t moved = 0;
    const std::uint32_t started = reading ? serial.Read(data, count, &moved, record.get())
                                          : serial.Write(data, count, &moved, record.get());
    std::uint32_t finished = started;
    if (started == 0) {
        finished = serial.GetOverlappedResult(record.get(), &moved, true);
        EXPECT_TRUE(event->IsSet()) << "round " << round;
        EXPECT_EQ(moved, count) << "round " << round;
    } else {
        event->Set(); // nothing was started: the waiter is let go
    }
    eventWaiter.join();
    if (started == 0) {
        EXPECT_EQ(seenByEventWaiter, 0u) << "round " << round << (reading ? ", read" : ", write");
    }
    return finished;
}

// Exchanges with the board, each packet written and each answer read on a caller's record:
// writes mostly finish at once, reads in the background or at once as the answer comes.
TEST_F(OverlappedComPort, BothWaitersOfARecordWakeWithItsOutcome) {
    ASSERT_EQ(serial.SetReadMode(CSerial::ReadWaitForAll), 0u);
    auto packet = OpenSpiPacket();
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        ASSERT_EQ(TransferWithTwoWaiters(serial, false, packet.data(), 70, round), 0u);
        std::array<std::uint8_t, 5> answer{};
        ASSERT_EQ(TransferWithTwoWaiters(serial, true, answer.data(), 5, round), 0u);
        ASSERT_EQ(answer[0], 0x7E) << "round " << round;
    }
}

} // namespace
