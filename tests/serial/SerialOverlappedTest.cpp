// Overlapped ports: the internal record with its timeout, operations left pending on a caller's
// record, and waiting for line events.
#include "PtyPair.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so a bound such as >= 30 compares against completed
// milliseconds.
std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class SerialOverlapped : public ::testing::Test {
protected:
    void SetUp() override {
        // The fourth argument opens the port overlapped; the record is tied to the fixture's event
        // once and reused by each test.
        ASSERT_EQ(0u, port.Open(pty.DevicePath().c_str(), 0, 0, true));
        record.hEvent = &event;
    }

    // Members are destroyed in reverse order, so the port closes before the pseudo-terminal it
    // uses.
    PtyPair pty;
    CSerial port;
    CSerialEvent event;
    CSerialOverlapped record;
};

// ---- Internal record ---------------------------------------------------------------------

struct TimedReadCase {
    const char* name;
    CSerial::EReadMode mode;
    std::uint32_t timeoutMs;
    // The code both returned by Read and left in m_dwLastError: 0 when the read mode ends the
    // read, and the listed nonzero code when the timeout wins.
    std::uint32_t expected;
};

void PrintTo(const TimedReadCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialOverlappedTimedRead : public SerialOverlapped,
                                  public ::testing::WithParamInterface<TimedReadCase> {};

// Nothing arrives for a 5-byte read, whose read mode would end it after 60 ms.
TEST_P(SerialOverlappedTimedRead, EndsByWhicheverLimitComesFirst) {
    ASSERT_EQ(0u, port.SetReadMode(GetParam().mode));
    char buffer[5];
    std::uint32_t read = 99;
    const auto start = Clock::now();
    // No record is passed, so the read runs on the port's internal record, limited by timeoutMs.
    EXPECT_EQ(GetParam().expected, port.Read(buffer, 5, &read, nullptr, GetParam().timeoutMs));
    const auto elapsed = MsSince(start);
    EXPECT_EQ(GetParam().expected, port.m_dwLastError);
    EXPECT_EQ(0u, read);
    // The read cannot end before the earlier of its two limits: with 30 ms against the 60 ms mode
    // limit the bound is 30, with 200 ms it is 60.
    EXPECT_GE(elapsed, std::min<std::int64_t>(GetParam().timeoutMs, 60));
    EXPECT_LT(elapsed, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SerialOverlappedTimedRead,
    ::testing::Values(TimedReadCase{"TimeoutBeforeReadLimit", CSerial::ReadReturnPromptly, 30,
                                    1460},
                      TimedReadCase{"ReadLimitBeforeTimeout", CSerial::ReadReturnPromptly, 200, 0},
                      TimedReadCase{"WaitForAllTimesOut", CSerial::ReadWaitForAll, 100, 1460}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialOverlapped, TimedReadReturnsDataThatArrivesInTime) {
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    pty.Send("hel");
    // Waiting until the first part can be read makes the read find "hel" at once and then wait for
    // the rest.
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    // The rest comes while the read waits for it, once it has taken the first part.
    std::thread farEnd([&] {
        // An emptied device queue means the read has taken "hel", so "lo" arrives while the same
        // read is still waiting.
        EXPECT_TRUE(pty.WaitUntilDeviceHasRead());
        pty.Send("lo");
    });
    char buffer[5];
    std::uint32_t read = 0;
    EXPECT_EQ(0u, port.Read(buffer, 5, &read, nullptr, 2000));
    farEnd.join();
    EXPECT_EQ(5u, read);
    EXPECT_EQ("hello", std::string(buffer, 5));
}

TEST_F(SerialOverlapped, WriteWithoutARecordSendsEverything) {
    std::uint32_t written = 0;
    // Without a record the write finishes before returning, bounded by the 1000 ms timeout, and
    // reports all ten bytes.
    EXPECT_EQ(0u, port.Write("0123456789", 10, &written, nullptr, 1000));
    EXPECT_EQ(10u, written);
    EXPECT_EQ("0123456789", pty.Receive(10));
}

// ---- Caller's record ---------------------------------------------------------------------

TEST_F(SerialOverlapped, ReadOnACallersRecordCompletesAtOnceWhenTheBytesAreThere) {
    pty.Send("ready");
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    char buffer[5];
    std::uint32_t read = 0;
    EXPECT_EQ(0u, port.Read(buffer, 5, &read, &record));
    EXPECT_EQ(5u, read);
    // Internal holds the status (0) and InternalHigh the byte count, even though the read finished
    // before returning.
    EXPECT_EQ(0u, record.Internal);
    EXPECT_EQ(5u, record.InternalHigh);
    EXPECT_TRUE(event.IsSet()) << "whoever waits on the record's event must wake";
    EXPECT_EQ("ready", std::string(buffer, 5));
}

TEST_F(SerialOverlapped, ReadOnACallersRecordGoesOnInTheBackground) {
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    event.Set(); // left over from earlier use: starting an operation resets it
    char buffer[5];
    std::uint32_t read = 99;
    EXPECT_EQ(0u, port.Read(buffer, 5, &read, &record));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(CSerial::STATUS_PENDING, record.Internal);
    EXPECT_FALSE(event.IsSet());
    std::uint32_t count = 99;
    // Without waiting, an unfinished record reports EINPROGRESS.
    EXPECT_EQ(std::uint32_t{EINPROGRESS}, port.GetOverlappedResult(&record, &count, false));

    pty.Send("he");
    // Two separate sends check that a wait-for-all read gathers bytes across several arrivals.
    pty.Send("llo");
    ASSERT_TRUE(event.Wait(5000));
    EXPECT_EQ(0u, port.GetOverlappedResult(&record, &count, false));
    EXPECT_EQ(5u, count);
    EXPECT_EQ("hello", std::string(buffer, 5));
}

TEST_F(SerialOverlapped, PendingPromptReadFinishesWithWhatArrivedByItsLimit) {
    char buffer[5];
    std::uint32_t read = 0;
    EXPECT_EQ(0u, port.Read(buffer, 5, &read, &record));
    pty.Send("ab");
    std::uint32_t count = 0;
    // Waiting on the record returns when the prompt read mode ends the read, with only the two
    // bytes that came.
    EXPECT_EQ(0u, port.GetOverlappedResult(&record, &count, true));
    EXPECT_EQ(2u, count);
    EXPECT_EQ("ab", std::string(buffer, 2));
}

TEST_F(SerialOverlapped, PendingWriteFinishesOnceTheFarEndTakesEverything) {
    // 256 KiB is far more than the device queue holds, so the write must still be pending when it
    // returns.
    const std::string data(256 * 1024, 'q');
    std::uint32_t written = 99;
    EXPECT_EQ(0u,
              port.Write(data.data(), static_cast<std::uint32_t>(data.size()), &written, &record));
    EXPECT_EQ(CSerial::STATUS_PENDING, record.Internal) << "the driver queue is far smaller";
    // Reading at the far end drains the queue, which is what lets the pending write finish; it may
    // take up to 10 s.
    const std::string received = pty.Receive(data.size(), 10000);
    std::uint32_t count = 0;
    EXPECT_EQ(0u, port.GetOverlappedResult(&record, &count, true));
    EXPECT_EQ(data.size(), count);
    EXPECT_EQ(data.size(), received.size());
}

TEST_F(SerialOverlapped, RecordWithoutAnEventCanBeWaitedFor) {
    // Without an hEvent, GetOverlappedResult with waiting on still blocks until the read finishes.
    CSerialOverlapped bare;
    char buffer[3];
    std::uint32_t read = 0;
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    EXPECT_EQ(0u, port.Read(buffer, 3, &read, &bare));
    pty.Send("xyz");
    std::uint32_t count = 0;
    EXPECT_EQ(0u, port.GetOverlappedResult(&bare, &count, true));
    EXPECT_EQ(3u, count);
}

bool FinishesWithin(const CSerialOverlapped& record, std::int64_t ms) {
    const auto start = Clock::now();
    // Polls the record's status with yields, the way of seeing the outcome that uses neither the
    // event nor GetOverlappedResult.
    while (record.Internal == CSerial::STATUS_PENDING) {
        if (MsSince(start) > ms)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A record's outcome is published in one order: stored, the record's waiters woken, then its
// event signalled. Whoever wakes on the event finds the outcome in the record; whoever has the
// outcome, by any of the three ways, may free the record and its event at once. The rounds
// take each way in turn, with the read finishing in the background.
TEST_F(SerialOverlapped, AFinishedRecordCanBeFreedByWhoeverSeesItsOutcome) {
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    // Three hundred rounds repeat the race between the background finish and each observer; round
    // % 3 picks the way the outcome is seen.
    for (int round = 0; round < 300; ++round) {
        // Both are freed at the end of the round, right after the outcome was seen, as the rule
        // above allows.
        auto ownEvent = std::make_unique<CSerialEvent>();
        auto ownRecord = std::make_unique<CSerialOverlapped>();
        ownRecord->hEvent = ownEvent.get();
        char byte = 0;
        std::uint32_t read = 0;
        ASSERT_EQ(0u, port.Read(&byte, 1, &read, ownRecord.get()));
        ASSERT_EQ(CSerial::STATUS_PENDING, ownRecord->Internal);
        pty.Send("r");
        switch (round % 3) {
        case 0:
            ASSERT_TRUE(ownEvent->Wait(5000));
            ASSERT_EQ(0u, ownRecord->Internal) << "round " << round;
            ASSERT_EQ(1u, ownRecord->InternalHigh) << "round " << round;
            break;
        case 1:
            ASSERT_TRUE(FinishesWithin(*ownRecord, 5000));
            break;
        case 2: {
            std::uint32_t count = 0;
            ASSERT_EQ(0u, port.GetOverlappedResult(ownRecord.get(), &count, true));
            ASSERT_EQ(1u, count);
            // GetOverlappedResult has returned the outcome, so by then the event must already be
            // set.
            ASSERT_TRUE(ownEvent->IsSet()) << "round " << round;
            break;
        }
        }
    }
}

// Two waiters on one record, one on its event (another thread) and one on the record: both
// wake, each with the outcome, whether the read finishes at once or in the background.
TEST_F(SerialOverlapped, BothWaitersOfARecordWakeWithItsOutcome) {
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    for (int round = 0; round < 300; ++round) {
        // Even rounds send before the read starts, so it can finish at once; odd rounds send
        // after, so it is left pending.
        const bool atOnce = round % 2 == 0;
        CSerialEvent ownEvent;
        CSerialOverlapped ownRecord;
        ownRecord.hEvent = &ownEvent;
        // Starts at the pending status, so a waiter that timed out or saw no outcome leaves a
        // nonzero value.
        std::uintptr_t seenByEventWaiter = CSerial::STATUS_PENDING;
        std::thread eventWaiter([&] {
            if (ownEvent.Wait(5000))
                seenByEventWaiter = ownRecord.Internal;
        });
        if (atOnce)
            pty.Send("r");
        char byte = 0;
        std::uint32_t read = 0;
        ASSERT_EQ(0u, port.Read(&byte, 1, &read, &ownRecord));
        if (!atOnce)
            pty.Send("r");
        std::uint32_t count = 0;
        EXPECT_EQ(0u, port.GetOverlappedResult(&ownRecord, &count, true)) << "round " << round;
        EXPECT_EQ(1u, count) << "round " << round;
        eventWaiter.join();
        ASSERT_EQ(0u, seenByEventWaiter) << "round " << round;
    }
}

TEST_F(SerialOverlapped, CloseCancelsWhatIsStillPending) {
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    char buffer[5];
    std::uint32_t read = 0;
    ASSERT_EQ(0u, port.Read(buffer, 5, &read, &record));
    ASSERT_EQ(CSerial::STATUS_PENDING, record.Internal);
    EXPECT_EQ(0u, port.Close());
    // Close finishes the pending read as cancelled: the record holds ECANCELED and the event is
    // set.
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(std::uintptr_t{ECANCELED}, record.Internal);
    std::uint32_t count = 99;
    EXPECT_EQ(std::uint32_t{ECANCELED}, port.GetOverlappedResult(&record, &count, true));
    // A cancelled read reports a count of 0.
    EXPECT_EQ(0u, count);
}

// ---- Events --------------------------------------------------------------------------------

TEST_F(SerialOverlapped, WaitForEventTimesOutWhenNothingHappens) {
    const auto start = Clock::now();
    // The wait ends with the same nonzero timeout code as a timed-out read, and no event is
    // recorded.
    EXPECT_EQ(1460u, port.WaitForEvent(nullptr, 30));
    EXPECT_GE(MsSince(start), 30);
    EXPECT_EQ(0u, port.TakeEvents());
}

TEST_F(SerialOverlapped, WaitForEventSeesArrivingBytesAndTakeEventsEmptiesThem) {
    std::thread farEnd([&] {
        // The delay lets the wait start before the byte arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.Send("x");
    });
    EXPECT_EQ(0u, port.WaitForEvent(nullptr, 5000));
    farEnd.join();
    EXPECT_EQ(CSerial::EV_RXCHAR, port.TakeEvents());
    // TakeEvents hands the occurred events over once and clears them.
    EXPECT_EQ(0u, port.TakeEvents());
}

TEST_F(SerialOverlapped, TakeEventsGivesOnlyEnabledEvents) {
    ASSERT_EQ(0u, port.SetEventMask(CSerial::EV_BREAK | CSerial::EV_ERR));
    pty.Send("x");
    EXPECT_EQ(0u, port.WaitForEvent(nullptr, 5000));
    // EV_RXCHAR is recorded even though it is not enabled, but TakeEvents returns only enabled
    // events and clears everything recorded.
    EXPECT_EQ(CSerial::EV_RXCHAR, port.m_dwOccurredEvents);
    EXPECT_EQ(0u, port.TakeEvents());
    EXPECT_EQ(0u, port.m_dwOccurredEvents);
}

TEST_F(SerialOverlapped, WaitForEventOnACallersRecordCompletesWhenBytesArrive) {
    EXPECT_EQ(0u, port.WaitForEvent(&record));
    EXPECT_EQ(CSerial::STATUS_PENDING, record.Internal);
    pty.Send("x");
    ASSERT_TRUE(event.Wait(5000));
    std::uint32_t count = 0;
    EXPECT_EQ(0u, port.GetOverlappedResult(&record, &count, false));
    EXPECT_EQ(CSerial::EV_RXCHAR, port.TakeEvents());
}

// A wait on a caller's record goes on in the background while the caller waits itself: both end
// on the same input, and the event is taken once.
TEST_F(SerialOverlapped, WaitsOnARecordAndOnTheCallersThreadBothSeeTheSameInput) {
    ASSERT_EQ(0u, port.WaitForEvent(&record));
    ASSERT_EQ(CSerial::STATUS_PENDING, record.Internal);
    std::thread farEnd([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.Send("x");
    });
    // Both waits end on the same byte, and the event is returned only by the first TakeEvents.
    EXPECT_EQ(0u, port.WaitForEvent(nullptr, 5000));
    farEnd.join();
    ASSERT_TRUE(event.Wait(5000));
    std::uint32_t count = 0;
    EXPECT_EQ(0u, port.GetOverlappedResult(&record, &count, false));
    EXPECT_EQ(CSerial::EV_RXCHAR, port.TakeEvents());
    EXPECT_EQ(0u, port.TakeEvents());
}

TEST_F(SerialOverlapped, WaitingForEventsThatCannotBeSeenIsRefused) {
    ASSERT_EQ(0u, port.SetEventMask(0));
    // With no events enabled the wait could never end, so it is refused with EINVAL.
    EXPECT_EQ(std::uint32_t{EINVAL}, port.WaitForEvent(nullptr, INFINITE));
}

TEST(SerialBlockingEvents, WaitForEventRefusesARecordOrTimeoutAndWaitsOtherwise) {
    PtyPair pty;
    CSerial port;
    ASSERT_EQ(0u, port.Open(pty.DevicePath().c_str()));
    CSerialOverlapped record;
    // On a port opened without overlap, a timeout or a record is refused with 1, and a plain wait
    // blocks until a byte arrives.
    EXPECT_EQ(1u, port.WaitForEvent(nullptr, 100));
    EXPECT_EQ(1u, port.WaitForEvent(&record));
    pty.Send("x");
    EXPECT_EQ(0u, port.WaitForEvent());
    EXPECT_EQ(CSerial::EV_RXCHAR, port.TakeEvents());
}

} // namespace
