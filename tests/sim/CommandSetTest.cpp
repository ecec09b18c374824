// Every command of the chips' command sets, also those the tool never sends, so that bytes
// reaching a chip by accident do on the virtual board what they would do on the real part.
// Each case starts from a chip filled with 0x00 (erased bytes show as 0xFF), sends its
// commands, and names the flash bytes and the last read's bytes it expects.
#include "BridgeClient.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>

#include <optional>

using namespace simtest;

namespace {

// One chip-select transaction: the bytes sent, how many bytes to read back after them, and whether
// to poll for ready before the next step.
struct Step {
    Bytes out;
    std::size_t readCount = 0;
    bool settle = true; // wait until the chip is ready again (not while it sleeps)
};

// A run of `count` flash bytes starting at `address` that must all equal `value` once every step
// has run.
struct Expected {
    std::uint32_t address;
    std::size_t count;
    std::uint8_t value;
};

// One table row. `name` becomes the gtest parameter name, so it must be unique across kCases and
// usable as an identifier. `chip` picks the virtual part. An empty `lastRead` means the read bytes
// are not checked.
struct CommandCase {
    const char* name;
    const char* chip;
    std::vector<Step> steps;
    std::vector<Expected> flash;
    std::optional<Bytes> lastRead{};
};

// Appends a 24-bit big-endian address after the opcode bytes and drops any bits above bit 23. For
// example, Cmd({0xD8}, 0x010203) gives {0xD8, 0x01, 0x02, 0x03}.
Bytes Cmd(std::initializer_list<std::uint8_t> head, std::uint32_t address) {
    Bytes out(head);
    out.push_back(static_cast<std::uint8_t>(address >> 16));
    out.push_back(static_cast<std::uint8_t>(address >> 8));
    out.push_back(static_cast<std::uint8_t>(address));
    return out;
}

// Appends `count` copies of `value`, used for data payloads and for dummy or extra bytes. `head`
// is taken by value, so the caller's vector is left as it was.
Bytes With(Bytes head, std::size_t count, std::uint8_t value) {
    head.insert(head.end(), count, value);
    return head;
}

// kNorEnd is used as the whole size of "nor-16m". The protection case uses kNorEnd - kSector as
// the start of its top 64 KiB sector.
constexpr std::uint32_t kSector = 64 * 1024;
constexpr std::uint32_t kNorEnd = 2048 * 1024;
// A step sending only the write-enable byte, reading nothing and then polling for ready.
const Step kWriteEnable{{0x06}};

// clang-format off
const CommandCase kCases[] = {
    // Serial NOR, M25P set.
    {"BulkEraseErasesTheWholeChip", "nor-16m", {kWriteEnable, {{0xC7}}},
     {{0, kNorEnd, 0xFF}}},
    {"BulkEraseNeedsWriteEnable", "nor-16m", {{{0xC7}}}, {{0, kNorEnd, 0x00}}},
    {"WriteEnableWithAnExtraByteIsIgnored", "nor-16m", {{{0x06, 0x00}}, {Cmd({0xD8}, 0)}},
     {{0, kSector, 0x00}}},
    {"SectorEraseWithAnExtraByteIsIgnored", "nor-16m", {kWriteEnable, {With(Cmd({0xD8}, 0), 1, 0)}},
     {{0, kSector, 0x00}}},
    {"WriteDisableClearsTheLatch", "nor-16m", {kWriteEnable, {{0x04}}, {Cmd({0xD8}, 0)}},
     {{0, kSector, 0x00}}},
    {"ProtectionBitsGuardTheTopSector", "nor-16m",
     {kWriteEnable, {{0x01, 0x04}}, kWriteEnable, {Cmd({0xD8}, kNorEnd - kSector)}, kWriteEnable,
      {Cmd({0xD8}, 0)}, {{0x05}, 1}},
     {{0, kSector, 0xFF}, {kNorEnd - kSector, kSector, 0x00}}, Bytes{0x04}},
    {"ProtectionBitsStopTheBulkErase", "nor-16m",
     {kWriteEnable, {{0x01, 0x1C}}, kWriteEnable, {{0xC7}}}, {{0, kNorEnd, 0x00}}},
    {"StatusWriteNeedsWriteEnable", "nor-16m", {{{0x01, 0x1C}}, {{0x05}, 1}},
     {{0, kSector, 0x00}}, Bytes{0x00}},
    {"FastReadSkipsItsDummyByte", "nor-16m",
     {kWriteEnable, {Cmd({0xD8}, 0)}, kWriteEnable, {With(Cmd({0x02}, 0x10), 2, 0x0F)},
      {With(Cmd({0x0B}, 0x10), 1, 0), 3}},
     {{0x10, 2, 0x0F}}, Bytes{0x0F, 0x0F, 0xFF}},
    {"DeepPowerDownIgnoresAllButItsRelease", "nor-16m",
     {{{0xB9}, 0, false}, {{0x06}, 0, false}, {Cmd({0xD8}, 0), 0, false}, {{0x9F}, 3, false}},
     {{0, kSector, 0x00}}, Bytes{0xFF, 0xFF, 0xFF}},
    {"ReleaseFromPowerDownGivesTheSignature", "nor-16m",
     {{{0xB9}, 0, false}, {{0xAB, 0, 0, 0}, 2, false}, kWriteEnable, {Cmd({0xD8}, 0)}},
     {{0, kSector, 0xFF}}, Bytes{0x14, 0x14}},
    // Serial NOR, M45PE set.
    {"PageEraseErasesOnePage", "nor-1m", {kWriteEnable, {Cmd({0xDB}, 0x300)}},
     {{0x2FF, 1, 0x00}, {0x300, 256, 0xFF}, {0x400, 1, 0x00}}},
    {"PageWriteErasesBeforeItPrograms", "nor-1m",
     {kWriteEnable, {With(Cmd({0x0A}, 0x100), 4, 0x5A)}},
     {{0x100, 4, 0x5A}, {0x104, 252, 0xFF}, {0x200, 1, 0x00}}},
    {"NoBulkEraseOrStatusWriteOnTheM45PE", "nor-1m",
     {kWriteEnable, {{0xC7}}, kWriteEnable, {{0x01, 0x1C}}, {{0x05}, 1}},
     {{0, 128 * 1024, 0x00}}, Bytes{0x02}},
    // DataFlash (power-of-two pages of 512 bytes, sectors of 256 pages).
    {"PageEraseErasesOnePageOnly", "dataflash-16m", {{Cmd({0x81}, 0x400)}},
     {{0x3FF, 1, 0x00}, {0x400, 512, 0xFF}, {0x600, 1, 0x00}}},
    {"SectorEraseErasesItsSector", "dataflash-16m", {{Cmd({0x7C}, 256 * 512 + 1000)}},
     {{256 * 512 - 1, 1, 0x00}, {256 * 512, 256 * 512, 0xFF}, {512 * 512, 1, 0x00}}},
    {"SectorZeroErasesInItsTwoParts", "dataflash-16m", {{Cmd({0x7C}, 0)}},
     {{0, 8 * 512, 0xFF}, {8 * 512, 1, 0x00}}},
    {"ChipEraseErasesEverything", "dataflash-16m", {{{0xC7, 0x94, 0x80, 0x9A}}},
     {{0, 2048 * 1024, 0xFF}}},
    {"ChipEraseNeedsItsWholeSequence", "dataflash-16m", {{{0xC7, 0x94, 0x80, 0x9B}}},
     {{0, 2048 * 1024, 0x00}}},
    {"BufferToPageWithoutEraseOnlyClearsBits", "dataflash-16m",
     {{Cmd({0x81}, 0)}, {With(Cmd({0x84}, 0), 512, 0xF0)}, {Cmd({0x88}, 0)},
      {With(Cmd({0x87}, 0), 512, 0x3C)}, {Cmd({0x89}, 0)}},
     {{0, 512, 0x30}, {512, 1, 0x00}}},
    {"ProgramThroughBufferTwoErasesFirst", "dataflash-16m", {{With(Cmd({0x85}, 512), 512, 0xA5)}},
     {{512, 512, 0xA5}, {1024, 1, 0x00}}},
    {"BufferReadsGiveWhatWasWritten", "dataflash-16m",
     {{With(Cmd({0x87}, 5), 2, 0x77)}, {With(Cmd({0xD6}, 4), 1, 0), 3}},
     {}, Bytes{0xFF, 0x77, 0x77}},
    {"SlowBufferReadHasNoDummyByte", "dataflash-16m",
     {{With(Cmd({0x84}, 5), 2, 0x66)}, {Cmd({0xD1}, 5), 2}}, {}, Bytes{0x66, 0x66}},
    {"PageReadWrapsInsideItsPage", "dataflash-16m",
     {{Cmd({0x81}, 0)}, {With(Cmd({0xD2}, 511), 4, 0), 2}}, {}, Bytes{0xFF, 0xFF}},
    {"PageToBufferThenBufferRead", "dataflash-16m",
     {{Cmd({0x81}, 512)}, {Cmd({0x53}, 512)}, {With(Cmd({0xD4}, 0), 1, 0), 2}}, {},
     Bytes{0xFF, 0xFF}},
    {"CompareSetsBitSixWhenThePageDiffers", "dataflash-16m",
     {{With(Cmd({0x84}, 0), 512, 0x11)}, {Cmd({0x60}, 0)}, {{0xD7}, 1}}, {}, Bytes{0xED}},
    {"AutoRewriteKeepsThePage", "dataflash-16m", {{Cmd({0x58}, 0)}}, {{0, 512, 0x00}}},
    {"EnabledProtectionStopsErasesUntilDisabled", "dataflash-16m",
     {{{0x3D, 0x2A, 0x7F, 0xA9}}, {Cmd({0x81}, 0)}, {Cmd({0x50}, 4096)},
      {{0x3D, 0x2A, 0x7F, 0x9A}}, {Cmd({0x81}, 512)}},
     {{0, 512, 0x00}, {512, 512, 0xFF}, {4096, 4096, 0x00}}},
    {"AProgrammedProtectionRegisterLeavesSectorsOpen", "dataflash-16m",
     {{With({0x3D, 0x2A, 0x7F, 0xFC}, 16, 0x00)}, {{0x3D, 0x2A, 0x7F, 0xA9}}, {Cmd({0x81}, 0)}},
     {{0, 512, 0xFF}}},
    {"LockdownGuardsItsSectorForEver", "dataflash-16m",
     {{Cmd({0x3D, 0x2A, 0x7F, 0x30}, 256 * 512)}, {Cmd({0x7C}, 256 * 512)}, {Cmd({0x81}, 0)}},
     {{0, 512, 0xFF}, {256 * 512, 256 * 512, 0x00}}},
    {"DeepPowerDownIgnoresAllButResume", "dataflash-2m",
     {{{0xB9}}, {Cmd({0x81}, 0), 0, false}, {{0xAB}, 0, false}, {Cmd({0x81}, 256)}},
     {{0, 256, 0x00}, {256, 256, 0xFF}}},
    {"ChipEraseOnTheSmallChip", "dataflash-2m", {{{0xC7, 0x94, 0x80, 0x9A}}},
     {{0, 256 * 1024, 0xFF}}},
    {"SectorEraseOnTheSmallChip", "dataflash-2m", {{Cmd({0x7C}, 128 * 256)}},
     {{128 * 256 - 1, 1, 0x00}, {128 * 256, 128 * 256, 0xFF}, {256 * 256, 1, 0x00}}},
};
// clang-format on

class CommandSetTest : public testing::TestWithParam<CommandCase> {};

// Builds the board with power-of-two pages, so DataFlash addresses in the table are plain byte
// offsets. For example, 0x400 is the start of page 2 of 512 bytes, and PageEraseErasesOnePageOnly
// expects 0x400..0x5FF erased with 0x3FF and 0x600 untouched.
TEST_P(CommandSetTest, CarriesOutTheCommandAsThePartDoes) {
    const CommandCase& c = GetParam();
    sim::VirtualBoard board({.chip = c.chip, .powerOfTwoPages = true});
    // Zeroes the whole chip so any erased byte shows as 0xFF. Programming can only clear bits, so
    // erases and programs can be told apart.
    board.SetFlash(std::vector<std::uint8_t>(board.Chip().size, 0x00));
    BridgeClient client(board.DevicePath());
    client.Open();
    // The poll differs by family. DataFlash uses status opcode 0xD7 with bit 7 set when ready, and
    // the NOR parts use 0x05 with bit 0 set while busy.
    const bool dataFlash = board.Chip().family == sim::ChipFamily::DataFlash;
    // Holds only the most recent step that read something. Steps with readCount 0 do not overwrite
    // it, so the check sees the last real read.
    Bytes lastRead;
    for (const Step& step : c.steps) {
        const Bytes read = client.Command(step.out, step.readCount);
        if (step.readCount > 0) {
            lastRead = read;
        }
        // Polling after a settled step means the next command finds the chip idle. Sleeping steps
        // skip the poll because a powered-down NOR chip ignores it.
        // DeepPowerDownIgnoresAllButItsRelease shows this with 0x9F reading 0xFF 0xFF 0xFF.
        if (step.settle) {
            client.PollUntilReady(dataFlash ? 0xD7 : 0x05, dataFlash, dataFlash ? 7 : 0);
        }
    }
    // One snapshot after all steps. The ranges are compared against it rather than read through
    // the bus.
    const auto flash = board.Flash();
    for (const Expected& range : c.flash) {
        for (std::size_t i = 0; i < range.count; ++i) {
            // at() throws on a range running past the chip's end, so a bad table entry fails the
            // test instead of reading outside the image.
            if (flash.at(range.address + i) != range.value) {
                ADD_FAILURE() << "flash at 0x" << std::hex << range.address + i << " is 0x"
                              << int(flash[range.address + i]) << ", expected 0x"
                              << int(range.value);
                // Only the first mismatch of each range is reported, so a wrongly erased 2 MiB
                // range yields one failure, not millions.
                break;
            }
        }
    }
    // With lastRead set, the bytes must match exactly. For example, FastReadSkipsItsDummyByte
    // programs 0x0F 0x0F at 0x10 and reads 3 bytes past the dummy byte, giving 0x0F 0x0F 0xFF.
    if (c.lastRead) {
        EXPECT_EQ(lastRead, *c.lastRead);
    }
}

// Each test is named after its row's `name` field.
INSTANTIATE_TEST_SUITE_P(Commands, CommandSetTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
