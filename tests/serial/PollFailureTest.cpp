// The background thread's wait failing. A real device cannot make ppoll() fail, so this program
// puts its own ppoll() before the C library's: it passes every call through, except that it can
// fail the next wait of the background thread, the only one that watches two descriptors (the
// device and its wake-up).
#include "PtyPair.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <string>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> failNextBackgroundWait{false};
std::atomic<int> backgroundWaitsEntered{0};
std::atomic<bool> backgroundWaitUnderWay{false};

} // namespace

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t* mask) {
    const bool background = count == 2;
    if (background) {
        if (failNextBackgroundWait.exchange(false)) {
            errno = ENOMEM;
            return -1;
        }
        ++backgroundWaitsEntered;
        backgroundWaitUnderWay = true;
    }
    // The kernel writes the time left back; the caller's timeout is const.
    timespec left{};
    if (timeout)
        left = *timeout;
    const int ready = static_cast<int>(
        syscall(SYS_ppoll, fds, count, timeout ? &left : nullptr, mask, _NSIG / 8));
    if (background)
        backgroundWaitUnderWay = false;
    return ready;
}

namespace {

// Two operations pending on records when the thread's wait fails: both end with its error at
// once, and the next operation is served by a new thread.
TEST(SerialPollFailure, EndsWhatIsPendingWithItsErrorAndServesLaterOperations) {
    PtyPair pty;
    CSerial port;
    ASSERT_EQ(0u, port.Open(pty.DevicePath().c_str(), 0, 0, true));
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    CSerialEvent readDone;
    CSerialEvent eventSeen;
    CSerialOverlapped readRecord;
    CSerialOverlapped waitRecord;
    readRecord.hEvent = &readDone;
    waitRecord.hEvent = &eventSeen;

    char buffer[2] = {};
    std::uint32_t read = 0;
    ASSERT_EQ(0u, port.Read(buffer, 2, &read, &readRecord));
    // The failure is armed only once the thread sleeps in a wait with the read pending (the
    // same wait still under way a while later); armed earlier, the wait that a wake-up still
    // ends would be followed by a failing one with the read alone pending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool asleep = false;
    while (!asleep && std::chrono::steady_clock::now() < deadline) {
        const int entered = backgroundWaitsEntered;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        asleep = entered > 0 && backgroundWaitUnderWay && backgroundWaitsEntered == entered;
    }
    ASSERT_TRUE(asleep) << "the background thread never settled in its wait";
    failNextBackgroundWait = true;
    // Starting the wait wakes the thread, whose next look at the device fails.
    ASSERT_EQ(0u, port.WaitForEvent(&waitRecord));

    ASSERT_TRUE(readDone.Wait(5000)) << "the pending read was left hanging";
    ASSERT_TRUE(eventSeen.Wait(5000)) << "the pending wait was left hanging";
    std::uint32_t count = 99;
    EXPECT_EQ(std::uint32_t{ENOMEM}, port.GetOverlappedResult(&readRecord, &count, false));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(std::uint32_t{ENOMEM}, port.GetOverlappedResult(&waitRecord, &count, false));
    EXPECT_EQ(std::uint32_t{ENOMEM}, port.m_dwLastError);

    ASSERT_EQ(0u, port.Read(buffer, 2, &read, &readRecord));
    ASSERT_EQ(CSerial::STATUS_PENDING, readRecord.Internal);
    pty.Send("ok");
    ASSERT_TRUE(readDone.Wait(5000));
    EXPECT_EQ(0u, port.GetOverlappedResult(&readRecord, &count, false));
    EXPECT_EQ(2u, count);
    EXPECT_EQ("ok", std::string(buffer, 2));
}

} // namespace
