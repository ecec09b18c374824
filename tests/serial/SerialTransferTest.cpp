// Blocking transfers: the board link's road (Purge, Write, Read with the prompt-return limit).
#include "PtyPair.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, unaffected by changes to the wall clock.
std::int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// True only if poll reports POLLOUT within the timeout; a timeout (0) or an error (-1) gives
// false.
bool WaitUntilWritable(int fd, int timeoutMs) {
    pollfd ready{fd, POLLOUT, 0};
    return poll(&ready, 1, timeoutMs) > 0 && (ready.revents & POLLOUT);
}

class SerialTransfer : public ::testing::Test {
protected:
    // A failed Open ends the test here; pty is declared before port so it outlives the port.
    void SetUp() override { ASSERT_EQ(0u, port.Open(pty.DevicePath().c_str())); }

    PtyPair pty;
    CSerial port;
};

TEST_F(SerialTransfer, PacketWrittenInPiecesArrivesWholeAndTheReplyIsRead) {
    std::string packet(70, '\0');
    // Byte values run from 0x7E up to 0xC3 for 70 bytes, all distinct, so a dropped or reordered
    // byte shows in the comparison.
    for (std::size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<char>(0x7E + i);
    std::uint32_t written = 0;
    // Written in pieces of 32, 32 and 6 bytes; the far end must still receive all 70 in order.
    EXPECT_EQ(0u, port.Write(packet.data(), 32, &written));
    EXPECT_EQ(32u, written);
    EXPECT_EQ(0u, port.Write(packet.data() + 32, 32, &written));
    EXPECT_EQ(0u, port.Write(packet.data() + 64, 6, &written));
    EXPECT_EQ(6u, written);
    EXPECT_EQ(packet, pty.Receive(70));

    pty.Send("\x7E\x01\x02\x03\x04");
    char reply[5] = {};
    std::uint32_t read = 0;
    // All five reply bytes are already there, so the read of exactly five returns them.
    EXPECT_EQ(0u, port.Read(reply, 5, &read));
    EXPECT_EQ(5u, read);
    EXPECT_EQ("\x7E\x01\x02\x03\x04", std::string(reply, 5));
}

TEST_F(SerialTransfer, WriteLargerThanTheDriverQueueWaitsUntilAllIsHandedOver) {
    const std::string data(256 * 1024, 'w');
    std::string received;
    // The far end reads in parallel with a 10 s limit; nobody would empty the queue for a 256 KiB
    // Write to finish otherwise.
    std::thread farEnd([&] { received = pty.Receive(data.size(), 10000); });
    std::uint32_t written = 0;
    EXPECT_EQ(0u, port.Write(data.data(), static_cast<std::uint32_t>(data.size()), &written));
    // Joined before the checks, so received is complete and not touched by both threads.
    farEnd.join();
    EXPECT_EQ(data.size(), written);
    EXPECT_EQ(data.size(), received.size());
}

TEST_F(SerialTransfer, WriteStringSendsTheTextWithoutItsTerminator) {
    std::uint32_t written = 0;
    EXPECT_EQ(0u, port.WriteString("abc", &written));
    EXPECT_EQ(3u, written);
    // Asks for 4 bytes with a 200 ms limit, but only 3 arrive, which shows no terminator was
    // written.
    EXPECT_EQ("abc", pty.Receive(4, 200));
}

TEST_F(SerialTransfer, BlockingPortRefusesARecordOrAFiniteTimeoutAndMovesNothing) {
    pty.Send("data");
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    char buffer[4];
    // Starts at 99, so the 0 read afterwards shows the refused call reset it.
    std::uint32_t moved = 99;
    CSerialOverlapped record;
    // On this blocking port a finite timeout (here 100) is refused with 1, and the last error is
    // 1.
    EXPECT_EQ(1u, port.Read(buffer, 4, &moved, nullptr, 100));
    EXPECT_EQ(0u, moved);
    EXPECT_EQ(1u, port.m_dwLastError);
    EXPECT_EQ(1u, port.Read(buffer, 4, &moved, &record));
    EXPECT_EQ(1u, port.Write("xy", 2, &moved, nullptr, 100));
    EXPECT_EQ(1u, port.Write("xy", 2, &moved, &record));
    EXPECT_EQ(0u, moved);
    // An empty drain shows that neither refused Write reached the line.
    EXPECT_EQ("", pty.Drain());

    // The refused Reads consumed nothing: all of "data" is still there to read.
    EXPECT_EQ(0u, port.Read(buffer, 4, &moved));
    EXPECT_EQ("data", std::string(buffer, moved));
}

TEST_F(SerialTransfer, PromptReadReturnsAtOnceWhenAllBytesAreThere) {
    const std::string data(100, 'r');
    pty.Send(data);
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    std::string buffer(100, '\0');
    std::uint32_t read = 0;
    const auto start = Clock::now();
    EXPECT_EQ(0u, port.Read(buffer.data(), 100, &read));
    // The 1010 ms limit is 10 ms per byte plus 10: 100 × 10 + 10.
    EXPECT_LT(MsSince(start), 500) << "a 100-byte read may wait 1010 ms, but all was there";
    EXPECT_EQ(100u, read);
    EXPECT_EQ(data, buffer);
}

TEST_F(SerialTransfer, PromptReadEndsTheMomentTheLastByteArrives) {
    pty.Send(std::string(40, 'a'));
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    // The rest comes while the read waits for it, once it has taken the first part.
    std::thread farEnd([&] {
        // Sends the rest only after the read has taken the first 40 bytes, so the last byte
        // arrives while the read waits.
        EXPECT_TRUE(pty.WaitUntilDeviceHasRead());
        pty.Send(std::string(60, 'b'));
    });
    std::string buffer(100, '\0');
    std::uint32_t read = 0;
    const auto start = Clock::now();
    EXPECT_EQ(0u, port.Read(buffer.data(), 100, &read));
    // Measured before the join, so only the read itself is timed.
    const auto elapsed = MsSince(start);
    farEnd.join();
    EXPECT_EQ(100u, read);
    EXPECT_EQ(std::string(40, 'a') + std::string(60, 'b'), buffer);
    EXPECT_LT(elapsed, 900) << "the 1010 ms limit must not be waited out";
}

TEST_F(SerialTransfer, PromptReadHandsOverWhatArrivedAfterTenMsPerByteAndTen) {
    pty.Send("abc");
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    char buffer[8];
    // Filled with '#' so untouched bytes can be told from received ones.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    std::uint32_t read = 99;
    const auto start = Clock::now();
    EXPECT_EQ(0u, port.Read(buffer, 5, &read));
    const auto elapsed = MsSince(start);
    EXPECT_EQ(3u, read);
    EXPECT_EQ("abc##", std::string(buffer, 5)) << "bytes beyond those received stay untouched";
    // For 5 bytes the limit is 5 × 10 + 10 = 60 ms; the read waits that long before handing over
    // the 3 it has.
    EXPECT_GE(elapsed, 60);
    EXPECT_LT(elapsed, 1000);
}

TEST_F(SerialTransfer, PromptReadWithNothingArrivingSucceedsWithNoBytes) {
    char buffer[5];
    std::uint32_t read = 99;
    const auto start = Clock::now();
    // Nothing arriving is no failure: the read succeeds with 0 bytes and no error after the same
    // 60 ms.
    EXPECT_EQ(0u, port.Read(buffer, 5, &read));
    const auto elapsed = MsSince(start);
    EXPECT_EQ(0u, read);
    EXPECT_EQ(0u, port.m_dwLastError);
    EXPECT_GE(elapsed, 60);
    EXPECT_LT(elapsed, 1000);
}

TEST_F(SerialTransfer, WaitForAllWaitsPastThePromptLimit) {
    ASSERT_EQ(0u, port.SetReadMode(CSerial::ReadWaitForAll));
    pty.Send("ab");
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    char buffer[5];
    std::uint32_t read = 0;
    // Runs the read on another thread, so the test can watch it wait and then send the missing
    // bytes.
    auto reading = std::async(std::launch::async, [&] { return port.Read(buffer, 5, &read); });
    EXPECT_TRUE(pty.WaitUntilDeviceHasRead());
    // A prompt read of five bytes would end with these two after 60 ms.
    EXPECT_EQ(std::future_status::timeout, reading.wait_for(std::chrono::milliseconds(150)))
        << "the read ended before all five bytes had come";
    // The last three bytes complete the five requested; get() then waits for the read's result.
    pty.Send("cde");
    EXPECT_EQ(0u, reading.get());
    EXPECT_EQ(5u, read);
    EXPECT_EQ("abcde", std::string(buffer, 5));
}

TEST_F(SerialTransfer, AfterPurgeAReadSeesOnlyWhatArrivesLater) {
    pty.Send("stale");
    ASSERT_TRUE(pty.WaitUntilDeviceReadable());
    // Discards "stale", which is already queued at the device, so only bytes sent afterwards can
    // be read.
    EXPECT_EQ(0u, port.Purge());
    pty.Send("fresh");
    char buffer[10];
    std::uint32_t read = 0;
    // Asks for 10 but gets the 5 of "fresh" once the prompt limit of 10 × 10 + 10 = 110 ms has
    // passed.
    EXPECT_EQ(0u, port.Read(buffer, 10, &read));
    EXPECT_EQ("fresh", std::string(buffer, read));
}

TEST_F(SerialTransfer, ReadOnAHungUpLineFailsInsteadOfWaitingOut) {
    // With the far end hung up, the read must fail at once rather than wait out its 100 × 10 + 10
    // = 1010 ms limit.
    pty.HangUp();
    char buffer[100];
    std::uint32_t read = 99;
    const auto start = Clock::now();
    EXPECT_NE(0u, port.Read(buffer, 100, &read));
    EXPECT_LT(MsSince(start), 500) << "the line is gone; there is nothing to wait for";
    EXPECT_EQ(0u, read);
    EXPECT_NE(0u, port.m_dwLastError);
}

// A sender keeping packets in flight asks the port whether it would take more without waiting:
// not while the line's queue is full (the far end reads nothing), again once it is read.
TEST_F(SerialTransfer, CanWriteNowFollowsTheQueueTowardsTheFarEnd) {
    EXPECT_TRUE(port.CanWriteNow());
    // A second, nonblocking descriptor on the same device fills the line's output queue while the
    // port's own descriptor stays untouched; O_NOCTTY keeps it from becoming the controlling
    // terminal.
    const int filler = open(pty.DevicePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    // The kernel moves queued bytes on towards the far end's own buffer in the background, and
    // the device takes more each time it has: filled until it has taken nothing for 200 ms.
    const std::string chunk(4096, 'f');
    bool full = false;
    // Each round writes 4 KiB chunks until the write fails. The queue counts as full only once no
    // room appears for 200 ms, with up to 100 rounds.
    for (int round = 0; round < 100 && !full; ++round) {
        while (write(filler, chunk.data(), chunk.size()) > 0) {
        }
        // The writes must have stopped because the queue is full, not because of another error.
        EXPECT_EQ(EAGAIN, errno);
        full = !WaitUntilWritable(filler, 200);
    }
    ASSERT_TRUE(full) << "the device kept taking bytes the far end never read";
    EXPECT_FALSE(port.CanWriteNow());

    bool writable = false;
    // Drains the far end, then waits up to 100 ms for room, for at most 50 rounds.
    for (int round = 0; round < 50 && !writable; ++round) {
        pty.Drain();
        writable = WaitUntilWritable(filler, 100);
    }
    // Closed before the checks, so only the port's own descriptor is left on the device.
    close(filler);
    EXPECT_TRUE(writable) << "the queue stayed full after the far end read it";
    EXPECT_TRUE(port.CanWriteNow());
    port.Close();
    // A closed port reports that it cannot take more.
    EXPECT_FALSE(port.CanWriteNow());
}

} // namespace
