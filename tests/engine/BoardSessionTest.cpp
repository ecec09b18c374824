// The engine's board sessions against the virtual board: the one check of an image against the
// chip, for every flashing method, before anything is erased or read; and the facts each session
// gives back (chip, bytes, first difference, status, the failing step and its cause).
#include "EngineTestSupport.h"

#include "engine/BoardSessions.h"
#include "engine/ConfigurationRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace enginetest {
namespace {

// The read opcode looked for in the transcript, to show that a refused verify read nothing.
constexpr int kReadArray = 0x03;

// Flash commands that change the flash: sector and block erases, page and buffer programs.
bool ChangesFlash(int opcode) {
    // Used with none_of on the transcript's opcodes to show that a refused image never caused an
    // erase or a program.
    return opcode == 0xD8 || opcode == 0x50 || opcode == 0x02 || opcode == 0x82 ||
           opcode == 0x83 || opcode == 0x86;
}

bool Sent(const std::vector<int>& opcodes, int opcode) {
    return std::find(opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
}

class ImageFit : public ::testing::TestWithParam<FlashMethod> {};

// On a 128 KiB chip, a 200000-byte image must be refused at ConfigureBoard once the chip is known.
// The identity is read exactly once, no erase or program opcode is sent, the flash keeps its old
// contents, the FPGA restarts once and the port ends closed.
TEST_P(ImageFit, AnImageLargerThanTheChipIsRefusedAfterTheIdentityAndBeforeAnyErase) {
    // 131072 bytes, the chip's whole size, so the comparison with board.Flash() covers all of it.
    const Bytes before = Pattern(131072, 5);
    sim::VirtualBoard board(sim::BoardOptions{.chip = "nor-1m", .image = before});
    const Bytes image = Pattern(200000, 6);
    RecordingEngine engine;

    const RunOutcome outcome =
        RunConfiguration(engine, board.DevicePath(), RunImage{image}, GetParam());

    EXPECT_EQ(outcome.failedStep, RunStep::ConfigureBoard);
    EXPECT_TRUE(outcome.cause.IsEngine(result::kImageLargerThanChip)) << outcome.result;
    ASSERT_NE(outcome.Chip(), nullptr);
    EXPECT_STREQ(outcome.Chip()->name, "M45PE10");
    // bytes reports the image's full length, not what would fit.
    EXPECT_EQ(outcome.bytes, 200000u);
    const std::vector<int> opcodes = ReadTranscript(board).Opcodes();
    // A second 0x9F would mean the fit check asked for the identity again.
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0x9F), 1) << "identified once";
    EXPECT_TRUE(std::none_of(opcodes.begin(), opcodes.end(), ChangesFlash));
    EXPECT_EQ(board.Flash(), before);
    EXPECT_EQ(board.Fpga().restarts, 1u) << "the FPGA runs from the flash as it was";
    EXPECT_FALSE(engine.PortIsOpen());
}

// The engine keeps the first 2 MiB of an image, but weighs all of it against the chip: an
// image in hand, and a file the run loads itself.
TEST_P(ImageFit, AnImageLargerThanTheBufferIsRefusedOnATwoMebibyteChip) {
    // 3000000 bytes is more than 2 MiB (2097152 bytes); bytes must report all 3000000, not the
    // 2097152 kept.
    const Bytes image = Pattern(3000000, 4);
    Scratch dir;
    const std::wstring file = dir.Write("large.bin", image).wstring();
    // The same refusal for an image passed in memory and for one the run loads from the file
    // written above.
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "image");
        sim::VirtualBoard board(sim::BoardOptions{.chip = "nor-16m"});
        RecordingEngine engine;

        const RunOutcome outcome =
            fromFile ? RunConfiguration(engine, board.DevicePath(), file, GetParam(), true)
                     : RunConfiguration(engine, board.DevicePath(), RunImage{image}, GetParam());

        EXPECT_EQ(outcome.failedStep, RunStep::ConfigureBoard);
        EXPECT_TRUE(outcome.cause.IsEngine(result::kImageLargerThanChip)) << outcome.result;
        EXPECT_EQ(outcome.bytes, 3000000u);
        const std::vector<int> opcodes = ReadTranscript(board).Opcodes();
        EXPECT_TRUE(std::none_of(opcodes.begin(), opcodes.end(), ChangesFlash));
    }
}

// 131073 is one byte over the chip's 131072. It is refused at CompareFlash without a single read
// opcode, and the FPGA still restarts once.
TEST_P(ImageFit, VerifyRefusesAnImageLargerThanTheChipBeforeReadingAndRestartsTheFpga) {
    sim::VirtualBoard board(sim::BoardOptions{.chip = "nor-1m"});
    RecordingEngine engine;

    const RunOutcome outcome =
        VerifyBoard(engine, board.DevicePath(), Pattern(131073, 2), GetParam());

    EXPECT_EQ(outcome.failedStep, RunStep::CompareFlash);
    EXPECT_TRUE(outcome.cause.IsEngine(result::kImageLargerThanChip)) << outcome.result;
    EXPECT_EQ(outcome.bytes, 131073u);
    EXPECT_FALSE(Sent(ReadTranscript(board).Opcodes(), kReadArray));
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

// The boundary case: 131072 bytes on a 131072-byte chip is accepted and written in full.
TEST_P(ImageFit, AnImageTheSizeOfTheChipFits) {
    const Bytes image = Pattern(131072, 8);
    sim::VirtualBoard board(sim::BoardOptions{.chip = "nor-1m"});
    RecordingEngine engine;

    const RunOutcome outcome =
        RunConfiguration(engine, board.DevicePath(), RunImage{image}, GetParam());

    EXPECT_TRUE(outcome.Succeeded()) << RunStepName(outcome.failedStep);
    EXPECT_EQ(board.Flash(), image);
}

// Every ImageFit test runs for both methods, named by FlashMethodName.
INSTANTIATE_TEST_SUITE_P(Methods, ImageFit,
                         ::testing::Values(FlashMethod::Standard, FlashMethod::Fast),
                         [](const auto& info) { return FlashMethodName(info.param); });

// One engine serves two sessions on the same board. The match reports its 5000 bytes and the chip;
// after one bit of byte 4321 is flipped, the Fast session reports 4321 as the first difference.
TEST(VerifySession, AMatchGivesItsBytesAndADifferenceItsAddress) {
    Bytes flash = Pattern(5000, 3);
    sim::VirtualBoard board(sim::BoardOptions{.chip = "nor-16m", .image = flash});
    RecordingEngine engine;

    const RunOutcome match = VerifyBoard(engine, board.DevicePath(), flash, FlashMethod::Standard);
    EXPECT_TRUE(match.Succeeded()) << RunStepName(match.failedStep);
    EXPECT_EQ(match.bytes, 5000u);
    ASSERT_NE(match.Chip(), nullptr);
    EXPECT_STREQ(match.Chip()->name, "M25P16");

    // Changes bit 4 of byte 4321 in the expected image only; the board's flash stays as it was.
    flash[4321] ^= 0x10;
    const RunOutcome differs =
        VerifyBoard(engine, board.DevicePath(), flash, FlashMethod::Fast);
    EXPECT_EQ(differs.failedStep, RunStep::CompareFlash);
    ASSERT_TRUE(differs.firstDifference.has_value());
    EXPECT_EQ(differs.firstDifference->address, 4321u);
    EXPECT_EQ(board.Fpga().restarts, 2u) << "each session restarts the FPGA";
}

// On a 262144-byte chip, a read with no length gives the whole chip, and a read of 262145 is
// refused at ReadFlash. Two sessions per method on one board make four FPGA restarts.
TEST(ReadSession, ReadsTheWholeChipOrTheLengthAskedAndRefusesMoreThanItHolds) {
    const Bytes flash = Pattern(262144, 9);
    sim::VirtualBoard board(BoardFor("dataflash-2m"));
    board.SetFlash(flash);
    for (FlashMethod method : {FlashMethod::Standard, FlashMethod::Fast}) {
        SCOPED_TRACE(FlashMethodName(method));
        RecordingEngine engine;

        const RunOutcome whole = ReadBoard(engine, board.DevicePath(), std::nullopt, method);
        ASSERT_TRUE(whole.Succeeded()) << RunStepName(whole.failedStep);
        EXPECT_EQ(whole.bytes, 262144u);
        // ReadBack gives the bytes the session read, compared against the flash from its first
        // byte.
        const auto read = engine.ReadBack(whole.bytes);
        EXPECT_TRUE(std::equal(read.begin(), read.end(), flash.begin()));

        const RunOutcome tooMuch = ReadBoard(engine, board.DevicePath(), 262145u, method);
        EXPECT_EQ(tooMuch.failedStep, RunStep::ReadFlash);
        EXPECT_TRUE(tooMuch.cause.IsEngine(result::kImageLargerThanChip));
        EXPECT_EQ(tooMuch.bytes, 262145u);
    }
    EXPECT_EQ(board.Fpga().restarts, 4u) << "each session restarts the FPGA";
}

// On a DataFlash with standard pages, identify gives the chip and a status with powerOfTwoPages
// false, and it leaves the port closed.
TEST(IdentifySession, GivesTheChipAndTheDataFlashPageMode) {
    sim::VirtualBoard board(sim::BoardOptions{.chip = "dataflash-16m"}); // standard pages
    RecordingEngine engine;

    const RunOutcome outcome = IdentifyBoard(engine, board.DevicePath());

    ASSERT_TRUE(outcome.Succeeded()) << RunStepName(outcome.failedStep);
    ASSERT_NE(outcome.Chip(), nullptr);
    EXPECT_STREQ(outcome.Chip()->name, "AT45DB161");
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_EQ(outcome.status->powerOfTwoPages, false);
    EXPECT_FALSE(engine.PortIsOpen());
}

// The identity bytes C2 20 15 are packed with the first byte lowest: 0xC2 | 0x20 << 8 | 0x15 << 16
// = 0x1520C2. The chip is not in the table, so identify fails at IdentifyFlash with
// kFlashUnsupported and gives no chip.
TEST(IdentifySession, AChipOutsideTheTableIsTheIdentityStepsFailureWithItsBytes) {
    FakeBridge bridge(FakeBridge::WithIdentity({0xC2, 0x20, 0x15}));
    RecordingEngine engine;

    const RunOutcome outcome = IdentifyBoard(engine, bridge.DevicePath());

    EXPECT_EQ(outcome.failedStep, RunStep::IdentifyFlash);
    EXPECT_TRUE(outcome.cause.IsEngine(result::kFlashUnsupported));
    ASSERT_TRUE(outcome.Identity().has_value());
    EXPECT_EQ(*outcome.Identity(), 0x1520C2u);
    EXPECT_EQ(outcome.Chip(), nullptr);
}

} // namespace
} // namespace enginetest
