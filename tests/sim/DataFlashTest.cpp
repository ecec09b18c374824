// The AT45DB DataFlash chips as the engine relies on them, through the bridge on a
// pseudo-terminal.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace simtest;
using namespace std::chrono_literals;

namespace {

// Status-byte masks: bit 7 is set when the chip is ready, and bit 0 is set when it uses
// power-of-two pages.
constexpr std::uint8_t Ready = 0x80;
constexpr std::uint8_t PowerOfTwo = 0x01;

// 24-bit big-endian address. For example, 0x012345 gives {0x01, 0x23, 0x45}.
Bytes Address(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
}

Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Byte i is seed + 13·i mod 256. With seed 0x31 this gives 0x31, 0x3E, 0x4B and so on. Because 13
// is odd, any 256 consecutive bytes are all different, so a shifted or reordered page cannot match
// by chance.
Bytes Pattern(std::size_t count, std::uint8_t seed) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i) {
        data[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return data;
}

// Parameterised by chip name, with a fresh board and client for each test.
class DataFlashTest : public testing::TestWithParam<const char*> {
protected:
    // Members are initialised in declaration order: board, then client, then pageSize. Both of the
    // later members read from `board`, so it must stay declared first. pageSize is the chip's
    // `pageSize` even when the board runs in standard pages, which have their own
    // `standardPageSize`.
    explicit DataFlashTest(bool powerOfTwo = true)
        : board({.chip = GetParam(), .powerOfTwoPages = powerOfTwo}), client(board.DevicePath()),
          pageSize(board.Chip().pageSize) {
        client.Open();
    }

    // One 0xD7 exchange reading one byte. at(0) throws if the bridge returns nothing.
    std::uint8_t Status() { return client.Command({0xD7}, 1).at(0); }
    int WaitReady() { return client.PollUntilReady(0xD7, true, 7); }
    // Buffer 1 by default; buffer 2 when `second`.
    void WriteBuffer(const Bytes& data, bool second = false) {
        // The address bytes are all 0, so the data goes into the buffer from offset 0.
        const std::uint8_t opcode = second ? 0x87 : 0x84;
        client.Command(Concat({opcode, 0, 0, 0}, data));
    }
    void ProgramPage(std::uint32_t address, bool second = false) {
        // Programs the page at `address` from buffer 1, or from buffer 2 when `second` is set.
        const std::uint8_t opcode = second ? 0x86 : 0x83;
        client.Command(Concat({opcode}, Address(address)));
    }
    void EraseBlock(std::uint32_t address) { client.Command(Concat({0x50}, Address(address))); }
    // 0x03 is followed by the address and no dummy byte. It reads across page edges and wraps at
    // the chip's end.
    Bytes Read(std::uint32_t address, std::size_t count) {
        return client.Command(Concat({0x03}, Address(address)), count);
    }
    // Reads the board's storage directly, bypassing the bridge, so it shows what the chip holds
    // rather than what a bus read returns.
    Bytes FlashAt(std::uint32_t address, std::size_t count) {
        const auto flash = board.Flash();
        return Bytes(flash.begin() + address, flash.begin() + address + count);
    }

    sim::VirtualBoard board;
    BridgeClient client;
    const std::uint32_t pageSize;
};

TEST_P(DataFlashTest, IdentifiesItselfAsItsTableRow) {
    const auto& id = board.Chip().identity;
    EXPECT_EQ(client.Command({0x9F}, 3), (Bytes{id[0], id[1], id[2]}));
}

// The page starts at 0x00 and the pattern has set bits, so matching it proves the program erased
// first. Status is sampled straight after the command and before any poll, so it must still show
// busy.
TEST_P(DataFlashTest, BufferWriteThenPageProgramReplacesThePageWithItsBuiltInErase) {
    board.SetFlash(Bytes(3 * pageSize, 0x00));
    const Bytes page = Pattern(pageSize, 0x31);
    WriteBuffer(page);
    ProgramPage(pageSize);
    EXPECT_EQ(Status() & Ready, 0) << "busy after the program";
    WaitReady();
    EXPECT_EQ(FlashAt(pageSize, pageSize), page) << "bits must go up as well as down";
    EXPECT_EQ(FlashAt(0, pageSize), Bytes(pageSize, 0x00));
    EXPECT_EQ(FlashAt(2 * pageSize, pageSize), Bytes(pageSize, 0x00));
    EXPECT_EQ(Read(pageSize, pageSize), page);
}

TEST_P(DataFlashTest, BlockEraseErasesTheEightPagesOfItsBlock) {
    const std::uint32_t block = board.Chip().eraseSize;
    // The index checks below rely on the block being eight pages, so the test stops here if it is
    // not.
    ASSERT_EQ(block, 8 * pageSize);
    board.SetFlash(Bytes(3 * block, 0x00));
    // The address lies in page 3 of block 1. The whole block must be erased, aligned down, while
    // the last byte of block 0 and the first byte of block 2 stay 0x00.
    EraseBlock(block + 3 * pageSize);
    WaitReady();
    const auto flash = board.Flash();
    EXPECT_EQ(std::count(flash.begin() + block, flash.begin() + 2 * block, 0xFF), block);
    EXPECT_EQ(flash[block - 1], 0x00);
    EXPECT_EQ(flash[2 * block], 0x00);
}

TEST_P(DataFlashTest, ContinuousReadRunsAcrossPagesAndWrapsAtTheEnd) {
    const std::uint32_t size = board.Chip().size;
    // Four bytes straddle the edge between pages 0 and 1. The last byte of the chip is set to 5,
    // and reading two bytes from it wraps to address 0, which this test leaves unwritten and
    // expects as 0xFF.
    board.SetFlash({1, 2, 3, 4}, pageSize - 2);
    board.SetFlash({5}, size - 1);
    EXPECT_EQ(Read(pageSize - 2, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Read(size - 1, 2), (Bytes{5, 0xFF}));
}

TEST_P(DataFlashTest, WhileBusyOnlyStatusReadsAreTaken) {
    board.SetFlash(Bytes(4, 0x00));
    WriteBuffer(Bytes(pageSize, 0x11));
    // Page 8 is programmed so the busy chip never touches the zeroed bytes at 0. A read then
    // returning 0xFF can only mean the read was ignored.
    ProgramPage(8 * pageSize);
    EXPECT_EQ(Read(0, 4), Bytes(4, 0xFF)) << "a read while busy is ignored";
    WaitReady();
    EXPECT_EQ(Read(0, 4), Bytes(4, 0x00));
}

// While one buffer programs, the other takes the next page; the buffer being programmed takes
// nothing, so a sequence that overwrites it shows up in the flash.
TEST_P(DataFlashTest, WhileOneBufferProgramsOnlyTheOtherTakesAWrite) {
    // Both buffer roles run on the same board. The second pass overwrites pages 0 to 2 with its
    // own seeds, so each pass's checks see only its own data.
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "programming from buffer 2" : "programming from buffer 1");
        const Bytes programmed = Pattern(pageSize, second ? 0x21 : 0x11);
        const Bytes next = Pattern(pageSize, second ? 0x22 : 0x12);
        WriteBuffer(programmed, second);
        ProgramPage(0, second);
        WriteBuffer(next, !second);                   // taken while busy
        WriteBuffer(Bytes(pageSize, 0x00), second);   // ignored while busy
        EXPECT_EQ(Status() & Ready, 0) << "busy after the program";
        WaitReady();
        // Once ready, the buffer written during the busy time is programmed to page 1, showing
        // that it kept `next`.
        ProgramPage(pageSize, !second);
        WaitReady();
        ProgramPage(2 * pageSize, second); // the buffer programmed first, unchanged
        WaitReady();
        EXPECT_EQ(FlashAt(0, pageSize), programmed);
        EXPECT_EQ(FlashAt(pageSize, pageSize), next);
        EXPECT_EQ(FlashAt(2 * pageSize, pageSize), programmed);
    }
}

TEST_P(DataFlashTest, ReportsPowerOfTwoPagesInStatusBitZero) {
    // The fixture's default board runs in power-of-two pages, so both bits must be set.
    const std::uint8_t status = Status();
    EXPECT_EQ(status & Ready, Ready);
    EXPECT_EQ(status & PowerOfTwo, PowerOfTwo);
}

class DataFlashStandardPagesTest : public DataFlashTest {
protected:
    // Builds the same fixture on a board in standard pages.
    DataFlashStandardPagesTest() : DataFlashTest(false) {}
};

TEST_P(DataFlashStandardPagesTest, PageSizeSwitchAppliesOnlyAfterAPowerCycle) {
    EXPECT_EQ(Status() & PowerOfTwo, 0);
    // The four-byte sequence that requests the page-size switch. It only marks the switch pending.
    client.Command({0x3D, 0x2A, 0x80, 0xA6});
    WaitReady();
    EXPECT_EQ(Status() & PowerOfTwo, 0) << "switched before the power cycle";
    EXPECT_TRUE(board.PageSizeSwitchPending());
    EXPECT_FALSE(board.PowerOfTwoPages());

    // After the power cycle the client is opened again before the next status read.
    board.PowerCycle();
    client.Open();
    EXPECT_EQ(Status() & PowerOfTwo, PowerOfTwo);
    EXPECT_TRUE(board.PowerOfTwoPages());
    EXPECT_FALSE(board.PageSizeSwitchPending());
}

// No host polls after the switch: like the real chip, the virtual one is ready again once the
// setting is programmed, and until it is powered off and on it works in standard pages.
TEST_P(DataFlashStandardPagesTest, AfterItsSwitchItWorksOnInStandardPagesWithoutAPoll) {
    client.Command({0x3D, 0x2A, 0x80, 0xA6});
    // Waits on board.FlashBusy() directly rather than polling over the bus, because the point is
    // that no host status poll is needed. The 5 s deadline keeps a stuck chip from hanging the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (board.FlashBusy() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(board.FlashBusy()) << "never ready after the switch";
    EXPECT_EQ(client.Command({0x9F}, 3),
              Bytes(std::begin(board.Chip().identity), std::end(board.Chip().identity)));
    const std::uint32_t standardPage = board.Chip().standardPageSize;
    const Bytes data = Pattern(standardPage, 0x31);
    WriteBuffer(data);
    // In standard pages the page number sits above the byte-offset bits, so page 1 begins at 1 <<
    // standardOffsetBits.
    ProgramPage(1u << board.Chip().standardOffsetBits); // page 1, addressed in standard pages
    WaitReady();
    EXPECT_EQ(Read(1u << board.Chip().standardOffsetBits, standardPage), data);
    EXPECT_EQ(Status() & PowerOfTwo, 0);
}

TEST_P(DataFlashStandardPagesTest, AnyOtherSequenceIsNotASwitch) {
    // A wrong last byte and a truncated sequence must both leave no switch pending.
    client.Command({0x3D, 0x2A, 0x80, 0xA7});
    client.Command({0x3D, 0x2A, 0x80});
    EXPECT_FALSE(board.PageSizeSwitchPending());
}

TEST_P(DataFlashStandardPagesTest, AddressesAPageByItsNumberAboveTheByteBits) {
    // Storage offset pageSize is what the board keeps as byte 0 of page 1, as the read at page1
    // confirms.
    board.SetFlash({0xC3}, pageSize); // first byte of page 1
    const std::uint32_t page1 = 1u << board.Chip().standardOffsetBits;
    EXPECT_EQ(Read(page1, 1), Bytes{0xC3});
    // A standard page is longer: its extra bytes come before the next page.
    const std::uint32_t extra = board.Chip().standardPageSize - pageSize;
    // Starting at byte pageSize-1 of page 0, the read covers the extra bytes of the longer
    // standard page and ends on byte 0 of page 1. That is 1 + extra + 1 bytes.
    const Bytes tail = Read(pageSize - 1, 1 + extra + 1);
    EXPECT_EQ(tail.back(), 0xC3);
}

// Both suites run on both DataFlash sizes.
INSTANTIATE_TEST_SUITE_P(Chips, DataFlashTest, testing::Values("dataflash-2m", "dataflash-16m"),
                         [](const auto& info) { return TestName(info.param); });
INSTANTIATE_TEST_SUITE_P(Chips, DataFlashStandardPagesTest,
                         testing::Values("dataflash-2m", "dataflash-16m"),
                         [](const auto& info) { return TestName(info.param); });

} // namespace
