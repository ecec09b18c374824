// The fault matrix through the real ostrum-flash program, a few cases of the engine's table
// (FaultTable.cpp; the whole table runs at the engine, SharedRunTest): a virtual board commits
// one fault at one place of `ostrum-flash program`. The program passes the engine's outcome
// through: it ends within the engine's wait bound plus a second, logs the run's messages for the
// failing step and then its own explanation, never claims success for a flash that differs from
// the file, lets go of the port, does not crash; and the next run on a healthy board succeeds.
#include "FaultCases.h"
#include "FlashProgram.h"
#include "Images.h"
#include "Scratch.h"

#include "engine/spartanConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace faults {
namespace {

using namespace testsupport;
using sim::FaultKind;

constexpr double kRunLimitSeconds = spartanConfig::kDefaultFlashBusyTimeoutMs / 1000.0 + 1.0;

std::vector<std::wstring> WideLines(const std::string& text) {
    std::vector<std::wstring> lines;
    for (const std::string& line : Lines(text)) {
        lines.emplace_back(line.begin(), line.end()); // the run's messages are plain ASCII
    }
    return lines;
}

bool FlashHolds(const sim::VirtualBoard& board, const Bytes& image) {
    const Bytes flash = board.Flash();
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
}

// The board noticed the client close the port (told by the pseudo-terminal a moment later).
bool ClientLeft(const sim::VirtualBoard& board) {
    for (int i = 0; i < 200 && board.ClientsLeft() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return board.ClientsLeft() > 0;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
protected:
    FlashRun Program(const sim::VirtualBoard& board, const std::string& file) const {
        ChildOptions options;
        options.env = {{"OSTRUM_PORT_DIR", scratch.PortDirectory().string()}};
        options.timeoutSeconds = 60;
        return RunFlash({"--port", board.DevicePath(), "program", file}, options);
    }

    Scratch scratch;
};

TEST_P(FaultMatrix, EndsInTimeSaysWhyClaimsNoFalseSuccessAndLeavesTheBoardUsable) {
    const FaultCase& c = GetParam();
    const Expected expected = Expect(c);
    const Bytes image = Image(kImageSize, 7);
    const std::string file = scratch.Write("design.bin", image).string();
    auto board = std::make_unique<sim::VirtualBoard>(BoardFor(c.chip));
    board->AddFault(FaultFor(c));

    const FlashRun run = Program(*board, file);

    ExpectNoCrash(run);
    EXPECT_LT(run.seconds, kRunLimitSeconds);
    EXPECT_EQ(run.exitCode, expected.exitCode) << run.err;
    EXPECT_EQ(WideLines(run.out), expected.log) << run.err;
    if (run.out.find("Configuration succcessful...") != std::string::npos) {
        EXPECT_TRUE(FlashHolds(*board, image)) << "success claimed for a flash that differs";
    }
    if (expected.exitCode == 0) {
        EXPECT_TRUE(FlashHolds(*board, image));
    } else {
        ExpectFailureLine(run, expected.reason);
    }
    if (expected.stageStopped) {
        EXPECT_NE(run.err.find(": stopped at "), std::string::npos) << run.err;
    }
    if (c.kind == FaultKind::HangUp) {
        EXPECT_TRUE(board->HungUp());
        board = std::make_unique<sim::VirtualBoard>(BoardFor(c.chip)); // plugged in again
    } else {
        EXPECT_TRUE(ClientLeft(*board)) << "the board never saw the port closed";
        board->ClearFaults();
    }

    const FlashRun again = Program(*board, file);
    ExpectNoCrash(again);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(FlashHolds(*board, image));
    EXPECT_TRUE(board->Fpga().configured);
}

// A board error in mid-programming, a difference the verification finds, a board that hangs up
// at the very end, and an identity that never came.
INSTANTIATE_TEST_SUITE_P(
    Cli, FaultMatrix,
    ::testing::Values(FaultCase{"nor-16m", FaultKind::DropAnswer, Place::MiddlePage},
                      FaultCase{"dataflash-2m", FaultKind::FlipBit, Place::FirstPage},
                      FaultCase{"nor-1m", FaultKind::HangUp, Place::FinalRestart},
                      FaultCase{"dataflash-16m", FaultKind::GarbageStart, Place::IdentityRead}),
    [](const auto& info) { return CaseName(info.param); });

// A flash that never reports ready costs the engine's whole wait bound (10 s) through the
// program: one chip of each kind here, every place and chip at the engine with a short bound
// (SharedRunTest).
INSTANTIATE_TEST_SUITE_P(
    CliStaysBusy, FaultMatrix,
    ::testing::Values(FaultCase{"nor-1m", FaultKind::StayBusy, Place::FirstPage},
                      FaultCase{"dataflash-2m", FaultKind::StayBusy, Place::Erase}),
    [](const auto& info) { return CaseName(info.param); });

} // namespace
} // namespace faults
