// The chip behaviour that lets a client keep chip select low and do more in one frame: the
// status register repeated while it is read on, and the DataFlash page program through buffer.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>

#include <string>

using namespace simtest;

namespace {

// One row per chip: which command erases, which reads status, and how a status byte reads when the
// chip is ready (ready means status & readyMask == readyValue).
struct StatusCase {
    const char* chip;
    std::uint8_t eraseOpcode;
    std::uint8_t statusOpcode;
    std::uint8_t readyMask;  // the bits that say ready ...
    std::uint8_t readyValue; // ... when they read so
};

class RepeatedStatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(RepeatedStatusTest, EveryByteReadOnIsAFreshStatusRead) {
    const StatusCase& c = GetParam();
    // busyPolls = 3 keeps the chip busy for three status reads after the erase, which the loop
    // below checks byte by byte.
    sim::VirtualBoard board({.chip = c.chip, .busyPolls = 3, .powerOfTwoPages = true});
    BridgeClient client(board.DevicePath());
    client.Open();
    // Only the chips read with opcode 0x05 get the 0x06 command before their erase; the DataFlash
    // rows erase without it.
    if (c.statusOpcode == 0x05) {
        client.Command({0x06});
    }
    client.Command({c.eraseOpcode, 0, 0, 0});
    // The opcode goes out once and five bytes are read in the same frame, each counting as a new
    // status read. With three busy polls this reads busy, busy, busy, ready, ready, so `i >= 3`
    // marks the ready bytes.
    const Bytes status = client.Command({c.statusOpcode}, 5); // one frame, one read of 5
    ASSERT_EQ(status.size(), 5u);
    for (std::size_t i = 0; i < status.size(); ++i) {
        const bool ready = (status[i] & c.readyMask) == c.readyValue;
        EXPECT_EQ(ready, i >= 3) << "status byte " << i;
    }
}

// The NOR rows read ready when bit 0 is clear (mask 0x01, value 0x00), the DataFlash rows when bit
// 7 is set (mask 0x80, value 0x80).
INSTANTIATE_TEST_SUITE_P(Chips, RepeatedStatusTest,
                         testing::Values(StatusCase{"nor-16m", 0xD8, 0x05, 0x01, 0x00},
                                         StatusCase{"nor-1m", 0xD8, 0x05, 0x01, 0x00},
                                         StatusCase{"dataflash-2m", 0x50, 0xD7, 0x80, 0x80},
                                         StatusCase{"dataflash-16m", 0x50, 0xD7, 0x80, 0x80}),
                         [](const auto& info) { return TestName(info.param.chip); });

// Byte i is seed + 7 * i, truncated to 8 bits. With seed 0x21: 0x21, 0x28, 0x2F, and so on; at i =
// 37 it gives 0x124, kept as 0x24.
Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return data;
}

// `head` is taken by value, so the caller's vector is left as it was.
Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class ProgramThroughBufferTest : public testing::TestWithParam<const char*> {
protected:
    // Members are built in declaration order: board first, then client on the board's device path,
    // then pageSize from the board's chip. Reordering the fields would use the board before it
    // exists.
    ProgramThroughBufferTest()
        : board({.chip = GetParam(), .powerOfTwoPages = true}), client(board.DevicePath()),
          pageSize(board.Chip().pageSize) {
        client.Open();
    }
    Bytes FlashAt(std::uint32_t address, std::size_t count) {
        const auto flash = board.Flash();
        return Bytes(flash.begin() + address, flash.begin() + address + count);
    }
    // Polls the DataFlash status opcode 0xD7 until the chip reads ready.
    void WaitReady() { client.PollUntilReady(0xD7, true, 7); }

    sim::VirtualBoard board;
    BridgeClient client;
    const std::uint32_t pageSize;
};

TEST_P(ProgramThroughBufferTest, WritesTheBufferAndProgramsThePageWithItsBuiltInErase) {
    // Four zeroed pages. Programming the pattern into page 2 must then turn 0 bits into 1, which
    // only the command's own erase allows. Pages 1 and 3 must stay zero, so the erase reached only
    // that page.
    board.SetFlash(Bytes(4 * pageSize, 0x00));
    const Bytes page = Pattern(pageSize, 0x21);
    const std::uint32_t address = 2 * pageSize;
    // The address goes in three bytes, high to low, with the low byte sent as 0. With a 512-byte
    // page, address 1024 is sent as 0x00, 0x04, 0x00, followed by the page's data in the same
    // frame.
    client.Command(Concat({0x82, static_cast<std::uint8_t>(address >> 16),
                           static_cast<std::uint8_t>(address >> 8), 0},
                          page));
    // Read right after the program: bit 7 must still be clear, the DataFlash busy state.
    EXPECT_EQ(client.Command({0xD7}, 1).at(0) & 0x80, 0) << "busy after the program";
    WaitReady();
    EXPECT_EQ(FlashAt(address, pageSize), page) << "bits must go up as well as down";
    EXPECT_EQ(FlashAt(pageSize, pageSize), Bytes(pageSize, 0x00));
    EXPECT_EQ(FlashAt(3 * pageSize, pageSize), Bytes(pageSize, 0x00));
}

TEST_P(ProgramThroughBufferTest, ProgramsTheWholeBufferAlsoWhatThisCommandDidNotReach) {
    const Bytes old = Pattern(pageSize, 0x55);
    // Only the 0x84 command fills the buffer with `old`. Nothing is waited for before the next
    // command.
    client.Command(Concat({0x84, 0, 0, 0}, old));
    const Bytes half = Pattern(pageSize / 2, 0x99);
    // The 0x82 command overwrites only the first half of the buffer, then programs the whole page
    // from it.
    client.Command(Concat({0x82, 0, 0, 0}, half));
    WaitReady();
    Bytes expected = half;
    // The expected page is the new first half followed by the second half left in the buffer from
    // `old`.
    expected.insert(expected.end(), old.begin() + pageSize / 2, old.end());
    EXPECT_EQ(FlashAt(0, pageSize), expected);
}

// Only the DataFlash chips are run, since the commands tested here are theirs.
INSTANTIATE_TEST_SUITE_P(Chips, ProgramThroughBufferTest,
                         testing::Values("dataflash-2m", "dataflash-16m"),
                         [](const auto& info) { return TestName(info.param); });

} // namespace
