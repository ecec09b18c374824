// The serial NOR chips as the engine relies on them, through the bridge on a pseudo-terminal.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace simtest;

namespace {

// Status register bits as the tests read them: bit 0 set while busy, bit 1 set while the write
// enable latch is on.
constexpr std::uint8_t WriteInProgress = 0x01;
constexpr std::uint8_t WriteEnableLatch = 0x02;

// Three address bytes, most significant first; 0x012345 gives {0x01, 0x23, 0x45}. Bits above 24
// are dropped by the casts.
Bytes Address(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
}

Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class SerialNorFlashTest : public testing::TestWithParam<const char*> {
protected:
    SerialNorFlashTest() : board({.chip = GetParam()}), client(board.DevicePath()) {
        client.Open();
    }

    // Opcode 0x05 with one byte read back in the same frame.
    std::uint8_t Status() { return client.Command({0x05}, 1).at(0); }
    void WriteEnable() { client.Command({0x06}); }
    void Program(std::uint32_t address, const Bytes& data) {
        client.Command(Concat(Concat({0x02}, Address(address)), data));
    }
    void Erase(std::uint32_t address) { client.Command(Concat({0xD8}, Address(address))); }
    Bytes Read(std::uint32_t address, std::size_t count) {
        return client.Command(Concat({0x03}, Address(address)), count);
    }
    // Returns PollUntilReady's count. The erase test expects at least 2 from it when the chip was
    // busy for one read.
    int WaitReady() { return client.PollUntilReady(0x05, false, 0); }
    Bytes FlashAt(std::uint32_t address, std::size_t count) {
        const auto flash = board.Flash();
        return Bytes(flash.begin() + address, flash.begin() + address + count);
    }

    sim::VirtualBoard board;
    BridgeClient client;
};

TEST_P(SerialNorFlashTest, IdentifiesItselfAsItsTableRow) {
    const auto& id = board.Chip().identity;
    // The three bytes answered to opcode 0x9F must equal the first three identity bytes of the
    // chip's table row.
    EXPECT_EQ(client.Command({0x9F}, 3), (Bytes{id[0], id[1], id[2]}));
}

TEST_P(SerialNorFlashTest, ProgramNeedsTheWriteEnableLatchAndClearsIt) {
    // Without write enable the program is dropped: the flash keeps its erased 0xFF bytes and the
    // status stays 0.
    Program(0x100, {0x12, 0x34});
    EXPECT_EQ(FlashAt(0x100, 2), (Bytes{0xFF, 0xFF})) << "programmed without write enable";
    EXPECT_EQ(Status(), 0);

    WriteEnable();
    EXPECT_EQ(Status(), WriteEnableLatch);
    Program(0x100, {0x12, 0x34});
    // The program leaves both bits set for exactly one status read. The next read shows 0, so the
    // latch was cleared.
    EXPECT_EQ(Status(), WriteInProgress | WriteEnableLatch) << "busy for one status read";
    EXPECT_EQ(Status(), 0) << "ready, latch cleared";
    EXPECT_EQ(Read(0x100, 2), (Bytes{0x12, 0x34}));

    // A second program without a new write enable must leave 0x12 0x34 in place.
    Program(0x100, {0x00, 0x00});
    EXPECT_EQ(FlashAt(0x100, 2), (Bytes{0x12, 0x34})) << "latch was not cleared by the program";
}

TEST_P(SerialNorFlashTest, ProgramOnlyClearsBitsAndEraseSetsThemAgain) {
    WriteEnable();
    // A program can only clear bits, so the result is the AND of old and new: 0xF0 & 0x0F = 0x00
    // and 0x3C & 0xFF = 0x3C.
    Program(0, {0xF0, 0x3C});
    WaitReady();
    WriteEnable();
    Program(0, {0x0F, 0xFF});
    WaitReady();
    EXPECT_EQ(Read(0, 2), (Bytes{0x00, 0x3C}));

    WriteEnable();
    Erase(0);
    EXPECT_GE(WaitReady(), 2) << "an erase keeps the chip busy for a status read";
    EXPECT_EQ(Read(0, 2), (Bytes{0xFF, 0xFF}));
}

TEST_P(SerialNorFlashTest, PageProgramWrapsInsideItsPage) {
    // Bytes 0 to 9, so any byte's landing place shows which part of the data it came from.
    Bytes data(10);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    WriteEnable();
    // The program starts at 0x2FA, 250 bytes into the page at 0x200. Bytes 0..5 fill 0x2FA..0x2FF,
    // then bytes 6..9 wrap to 0x200..0x203, and 0x300 is left erased.
    Program(0x200 + 250, data);
    WaitReady();
    EXPECT_EQ(FlashAt(0x200 + 250, 6), Bytes(data.begin(), data.begin() + 6));
    EXPECT_EQ(FlashAt(0x200, 4), Bytes(data.begin() + 6, data.end()));
    EXPECT_EQ(FlashAt(0x300, 1), Bytes{0xFF}) << "spilled into the next page";
}

TEST_P(SerialNorFlashTest, OfMoreThanAPageTheLast256BytesAreProgrammed) {
    // 300 bytes: more than one 256-byte page.
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    WriteEnable();
    Program(0x400, data);
    WaitReady();
    // Byte i lands at page offset i mod 256, so later bytes overwrite earlier ones. Offsets 0..43
    // end up with data[256..299] and offsets 44..255 with data[44..255]; data[0..43] is lost.
    Bytes expected(data.begin() + 44, data.begin() + 256);
    expected.insert(expected.begin(), data.begin() + 256, data.end());
    EXPECT_EQ(FlashAt(0x400, 256), expected);
}

TEST_P(SerialNorFlashTest, SectorEraseErasesTheWhole64KiBSectorHoldingTheAddress) {
    // Two 64 KiB sectors of zeros. Erasing at 0x1234 must turn all of 0x0000..0xFFFF to 0xFF and
    // leave 0x10000 at 0.
    board.SetFlash(Bytes(0x20000, 0x00));
    WriteEnable();
    Erase(0x1234);
    WaitReady();
    const auto flash = board.Flash();
    EXPECT_EQ(std::count(flash.begin(), flash.begin() + 0x10000, 0xFF), 0x10000);
    EXPECT_EQ(flash[0x10000], 0x00) << "the next sector was erased too";
}

TEST_P(SerialNorFlashTest, WhileBusyOnlyStatusReadsAreTaken) {
    // The first 16 bytes are zero. The program goes to 0x800, away from them, so a read of 0..3
    // that gives 0xFF shows the read was not carried out.
    board.SetFlash(Bytes(16, 0x00));
    WriteEnable();
    Program(0x800, {0x55});
    EXPECT_EQ(Read(0, 4), Bytes(4, 0xFF)) << "a read while busy is ignored";
    WriteEnable(); // ignored too
    WaitReady();
    // Once ready, the latch is clear: the write enable sent while busy did not set it.
    EXPECT_EQ(Status() & WriteEnableLatch, 0);
    EXPECT_EQ(Read(0, 4), Bytes(4, 0x00));
}

TEST_P(SerialNorFlashTest, ReadRunsOnAndWrapsAtTheEndOfTheChip) {
    const std::uint32_t size = board.Chip().size;
    // The last two bytes and the first two are set apart, so a four-byte read from size - 2 must
    // run off the end and continue at address 0.
    board.SetFlash({0xA1, 0xA2}, size - 2);
    board.SetFlash({0xB1, 0xB2}, 0);
    EXPECT_EQ(Read(size - 2, 4), (Bytes{0xA1, 0xA2, 0xB1, 0xB2}));
}

INSTANTIATE_TEST_SUITE_P(Chips, SerialNorFlashTest, testing::Values("nor-1m", "nor-16m"),
                         [](const auto& info) { return TestName(info.param); });

} // namespace
