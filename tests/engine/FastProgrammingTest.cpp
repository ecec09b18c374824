// The fast method (--fast) through the shared configuration run against the virtual board: every
// chip programmed and verified, and the pipelined link against a bridge that holds only a few
// packets.
#include "EngineTestSupport.h"

#include "engine/ConfigurationRun.h"
#include "engine/FlashMethod.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace enginetest {
namespace {

struct FastCase {
    const char* chip;
    FlashMethod method;
};

std::string Name(const FastCase& c) {
    std::string name = std::string(c.chip) + "_" + FlashMethodName(c.method);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Two busy status reads after each program or erase, so that every wait polls.
sim::BoardOptions Board(const char* chip) {
    sim::BoardOptions options = BoardFor(chip);
    options.busyPolls = 2;
    return options;
}

// Runs the configuration with the method; true when it succeeded and the flash holds the file.
::testing::AssertionResult Programs(sim::VirtualBoard& board, FlashMethod method,
                                    const Bytes& image, std::uint64_t* exchanges = nullptr) {
    Scratch dir;
    const auto file = dir.Write("design.bin", image);
    spartanConfig engine;
    const RunOutcome outcome =
        RunConfiguration(engine, board.DevicePath(), file.wstring(), method);
    if (exchanges != nullptr) {
        *exchanges = engine.ExchangeCount();
    }
    if (!outcome.Succeeded()) {
        return ::testing::AssertionFailure()
               << RunStepName(outcome.failedStep) << " failed, result " << outcome.result;
    }
    const Bytes flash = board.Flash();
    if (!std::equal(image.begin(), image.end(), flash.begin())) {
        return ::testing::AssertionFailure() << "the flash differs from the file";
    }
    return ::testing::AssertionSuccess();
}

class FastMethodTest : public ::testing::TestWithParam<FastCase> {};

TEST_P(FastMethodTest, ProgramsOverOldContentsVerifiesAndConfiguresTheFpga) {
    const FastCase& c = GetParam();
    sim::VirtualBoard board(Board(c.chip));
    const std::uint32_t size = std::min<std::uint32_t>(board.Chip().size, 70'000);
    board.SetFlash(Bytes(size + 1024, 0x00)); // programmed before: needs its erase
    Bytes image = Pattern(size, 7);
    const std::uint8_t syncWord[] = {0xAA, 0x99, 0x55, 0x66}; // what the FPGA looks for
    std::copy(std::begin(syncWord), std::end(syncWord), image.begin() + 4);

    EXPECT_TRUE(Programs(board, c.method, image));
    EXPECT_TRUE(board.Fpga().configured);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, FastMethodTest,
    ::testing::Values(FastCase{"nor-1m", FlashMethod::Fast},
                      FastCase{"nor-16m", FlashMethod::Fast},
                      FastCase{"dataflash-2m", FlashMethod::Fast},
                      FastCase{"dataflash-16m", FlashMethod::Fast}),
    [](const auto& info) { return Name(info.param); });

// Pipelined, a serial NOR piece goes out before the chip has been seen done with the piece
// before; a chip that stays busy longer than the status frame ahead of a piece ignores that
// piece, and it is programmed again once the chip is ready. 700 status bytes of busy outlast
// the first status frames and their growth.
TEST(PipelinedNorTest, PagesTheBusyChipIgnoredAreProgrammedAgain) {
    sim::BoardOptions options = Board("nor-16m");
    options.busyPolls = 700;
    sim::VirtualBoard board(options);
    EXPECT_TRUE(Programs(board, FlashMethod::Fast, Pattern(70 * 256 + 100, 4)));
}

// A bridge that holds two packets, and one that holds 64, at the pace of realistic timing: the
// pipelined link sends what the port takes, the board takes it as room comes, and nothing is
// lost.
struct DepthCase {
    const char* chip;
    std::uint32_t receivePackets;
};

class ReceiveBufferTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ReceiveBufferTest, PipelinedLosesNothing) {
    sim::BoardOptions options = Board(GetParam().chip);
    options.timing = sim::Timing::Realistic;
    options.link.receivePackets = GetParam().receivePackets;
    sim::VirtualBoard board(options);
    EXPECT_TRUE(Programs(board, FlashMethod::Fast, Pattern(5000, 3)));
}

INSTANTIATE_TEST_SUITE_P(Chips, ReceiveBufferTest,
                         ::testing::Values(DepthCase{"nor-16m", 2}, DepthCase{"dataflash-16m", 2},
                                           DepthCase{"nor-16m", 64},
                                           DepthCase{"dataflash-16m", 64}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.chip) + "_" +
                                                std::to_string(info.param.receivePackets);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace enginetest
