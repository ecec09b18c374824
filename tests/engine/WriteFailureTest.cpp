// A write that fails in the middle of a packet, and how a packet is written. A pseudo-terminal
// cannot be made to refuse the second of three writes, so this program puts its own write(),
// read() and ppoll() in front of the C library's: they pass everything through, except that they
// can fail one chosen write on one descriptor and count what that descriptor sees afterwards,
// and keep the sizes of the writes to another.
#include "EngineTestSupport.h"

#include "engine/BridgeLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::atomic<int> watchedFd{-1};
std::atomic<int> writesBeforeFailure{0};
std::atomic<bool> failed{false};
std::atomic<int> writesAfter{0};
std::atomic<int> readsAfter{0};

std::atomic<int> recordedFd{-1};
std::mutex sizesLock;
std::vector<std::size_t> writeSizes;

std::vector<std::size_t> TakeWriteSizes() {
    const std::lock_guard guard(sizesLock);
    return std::exchange(writeSizes, {});
}

void Watch(int fd, int passingWrites) {
    failed = false;
    writesAfter = 0;
    readsAfter = 0;
    writesBeforeFailure = passingWrites;
    watchedFd = fd;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t count) {
    if (fd == recordedFd.load()) {
        const std::lock_guard guard(sizesLock);
        writeSizes.push_back(count);
    }
    if (fd == watchedFd.load()) {
        if (failed) {
            ++writesAfter;
        } else if (writesBeforeFailure-- == 0) {
            failed = true;
            errno = EIO;
            return -1;
        }
    }
    return syscall(SYS_write, fd, data, count);
}

extern "C" ssize_t read(int fd, void* data, size_t count) {
    if (fd == watchedFd.load() && failed) {
        ++readsAfter;
    }
    return syscall(SYS_read, fd, data, count);
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                     const sigset_t* mask) {
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].fd == watchedFd.load() && failed) {
            ++readsAfter;
        }
    }
    // The kernel writes the time left back; the caller's timeout is const.
    timespec left{};
    if (timeout) {
        left = *timeout;
    }
    return static_cast<int>(
        syscall(SYS_ppoll, fds, count, timeout ? &left : nullptr, mask, _NSIG / 8));
}

namespace {

using namespace enginetest;

TEST(WriteFailure, OnTheSecondPieceEndsTheExchange) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);
    ASSERT_EQ(engine.SPIOpen(1), 0u);

    Watch(static_cast<int>(engine.Link().Port().m_hPort - 1), 1);
    const std::uint32_t rc = engine.SPISetIOValue(1, 4, 0);
    watchedFd = -1;

    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(engine.LastResult(), static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(writesAfter, 0);  // the last 6 bytes are not written
    EXPECT_EQ(readsAfter, 0);   // and no answer is awaited
    // The board saw the first 32 bytes only: no second packet was carried out.
    EXPECT_EQ(board.PacketsServed(), 1u);
}

TEST(WriteFailure, OnTheFirstPieceSendsNothing) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(board.DevicePath().c_str()), 0u);

    Watch(static_cast<int>(engine.Link().Port().m_hPort - 1), 0);
    const std::uint32_t rc = engine.SPIOpen(1);
    watchedFd = -1;

    EXPECT_EQ(rc, static_cast<std::uint32_t>(EIO));
    EXPECT_EQ(writesAfter, 0);
    EXPECT_EQ(readsAfter, 0);
    EXPECT_EQ(board.PacketsServed(), 0u);
}

// The Parts' exchange writes its packet in three pieces (32, 32, 6); the update's one exchange
// at a time writes each packet whole, so that no server between can pass the bridge half of one.
TEST(PacketWrites, InThreePiecesForTheParts_WholeOneAtATimeForTheUpdate) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    BridgeLink link;
    ASSERT_EQ(link.Open(board.DevicePath().c_str()), 0u);
    BridgeBurst burst(1);
    burst.DeselectChip();
    burst.SetDirection(2, 0);

    recordedFd = static_cast<int>(link.Port().m_hPort - 1);
    ASSERT_EQ(link.Run(burst, LinkMode::Lockstep), 0u);
    const std::vector<std::size_t> parts = TakeWriteSizes();
    ASSERT_EQ(link.Run(burst, LinkMode::Single), 0u);
    const std::vector<std::size_t> update = TakeWriteSizes();
    recordedFd = -1;

    EXPECT_EQ(parts, (std::vector<std::size_t>{32, 32, 6, 32, 32, 6}));
    EXPECT_EQ(update, (std::vector<std::size_t>{70, 70}));
    EXPECT_EQ(board.PacketsServed(), 4u);
}

}  // namespace
