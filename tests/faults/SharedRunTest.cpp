// The fault matrix at the engine: every case of the written-out table (FaultTable.cpp) through
// the shared configuration run in this process, as the window makes it, with a short wait bound
// so that a flash that never reports ready can be tried at every place on every chip. The run
// ends within the bound plus a second with the table's step, result code and log lines, leaves
// the port closed, and the same engine then succeeds on the healthy board.
#include "FaultCases.h"
#include "Images.h"
#include "RecordingEngine.h"
#include "Scratch.h"

#include "engine/ConfigurationRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace faults {
namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using sim::FaultKind;

// Long enough that a run waiting twice for a stuck flash cannot pass as one wait.
constexpr std::uint32_t kBusyBoundMs = 1200;

class SharedRun : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SharedRun, EndsWithinTheWaitBoundAndTheSameEngineThenSucceeds) {
    const FaultCase& c = GetParam();
    const FaultOutcome& expected = OutcomeOf(c);
    Scratch scratch;
    const Bytes image = Image(kImageSize, 11);
    const std::wstring file = scratch.Write("design.bin", image).wstring();
    auto board = std::make_unique<sim::VirtualBoard>(BoardFor(c.chip));
    board->AddFault(FaultFor(c));
    RecordingEngine engine;
    engine.SetFlashBusyTimeout(kBusyBoundMs);

    const Clock::time_point start = Clock::now();
    const RunOutcome outcome = RunConfiguration(engine, board->DevicePath(), file);
    const auto took = Clock::now() - start;

    EXPECT_LT(took, std::chrono::milliseconds(kBusyBoundMs + 1000));
    EXPECT_EQ(outcome.failedStep, expected.step) << RunStepName(outcome.failedStep);
    EXPECT_EQ(engine.Logs(), expected.log);
    switch (expected.code) {
    case Code::Ok:
        EXPECT_EQ(outcome.result, 0u);
        break;
    case Code::Bad31:
        EXPECT_TRUE(outcome.cause.IsEngine(result::kBadResponse)) << outcome.result;
        break;
    case Code::Errno:
        EXPECT_EQ(outcome.cause.source, ResultSource::System) << outcome.result;
        break;
    case Code::Busy:
        EXPECT_TRUE(outcome.cause.IsEngine(result::kFlashStayedBusy)) << outcome.result;
        break;
    case Code::NoIdentity:
        EXPECT_TRUE(outcome.cause.IsEngine(result::kFlashUnsupported)) << outcome.result;
        ASSERT_TRUE(outcome.identification.has_value());
        EXPECT_FALSE(outcome.identification->Read());
        break;
    case Code::Differs:
        EXPECT_TRUE(outcome.result == result::kFileGreater ||
                    outcome.result == result::kFileSmaller)
            << outcome.result;
        EXPECT_TRUE(outcome.firstDifference.has_value());
        break;
    }
    EXPECT_FALSE(engine.PortIsOpen());

    if (c.kind == FaultKind::HangUp) {
        board = std::make_unique<sim::VirtualBoard>(BoardFor(c.chip)); // plugged in again
    }
    board->ClearFaults();
    engine.notes.clear();
    const RunOutcome again = RunConfiguration(engine, board->DevicePath(), file);
    EXPECT_TRUE(again.Succeeded()) << RunStepName(again.failedStep) << " " << again.result;
    const Bytes flash = board->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

INSTANTIATE_TEST_SUITE_P(Engine, SharedRun,
                         ::testing::ValuesIn(MatrixCases(
                             {FaultKind::FailStatus, FaultKind::DropAnswer, FaultKind::GarbageStart,
                              FaultKind::HangUp, FaultKind::StayBusy, FaultKind::FlipBit})),
                         [](const auto& info) { return CaseName(info.param); });

} // namespace
} // namespace faults
