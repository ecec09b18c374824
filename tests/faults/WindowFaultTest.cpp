// A sample of the fault matrix through the window: the Program button against a virtual board
// that commits the fault, in a real X server. The run ends within the wait bound plus a second,
// the log box shows the run's messages for the failing step, the port is let go, and the same
// window then programs a healthy board.
#include "FaultCases.h"
#include "Images.h"
#include "Scratch.h"
#include "WindowFixture.h"

#include <chrono>

namespace faults {
namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using sim::FaultKind;

constexpr std::uint32_t kBusyBoundMs = 1200;

// The engine's table runs whole at the engine (SharedRunTest); the window shows that it passes
// the outcome through: a board error, a difference, a board that hangs up, a flash stuck busy.
const FaultCase kSample[] = {
    {"nor-16m", FaultKind::DropAnswer, Place::IdentityRead},
    {"dataflash-2m", FaultKind::GarbageStart, Place::FirstPage},
    {"dataflash-16m", FaultKind::HangUp, Place::MiddlePage},
    {"dataflash-2m", FaultKind::StayBusy, Place::Erase},
};

class WindowFault : public apptest::BoardWindowTest, public testing::WithParamInterface<FaultCase> {
protected:
    void Program() {
        SelectPort(wxString::Format("COM%d", kBoardCom));
        Press(MainDlg::ID_WXBUTTONPROGRAM);
    }
    bool FlashHolds(const Bytes& file) const {
        const Bytes flash = board->Flash();
        return std::equal(file.begin(), file.end(), flash.begin());
    }
};

TEST_P(WindowFault, EndsInTimeLogsTheStepLetsGoOfThePortAndTheWindowThenSucceeds) {
    const FaultCase& c = GetParam();
    const Expected expected = Expect(c);
    Scratch scratch;
    const Bytes file = Image(kImageSize, 21);
    ChooseFile(scratch.Write("design.bin", file));
    StartBoard(BoardFor(c.chip));
    board->AddFault(FaultFor(c));
    window->SetFlashBusyTimeout(kBusyBoundMs);

    const Clock::time_point start = Clock::now();
    Program();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kBusyBoundMs + 1000));

    std::vector<std::wstring> lines = {L"File selected \"design.bin\""};
    lines.insert(lines.end(), expected.log.begin(), expected.log.end());
    EXPECT_EQ(LinesAfterStartUp(), lines);
    for (const std::wstring& line : LinesAfterStartUp()) {
        if (line == L"Configuration succcessful...") {
            EXPECT_TRUE(FlashHolds(file)) << "success claimed for a flash that differs";
        }
    }
    EXPECT_FALSE(window->PortIsOpen());
    if (c.kind == FaultKind::HangUp) {
        StartBoard(BoardFor(c.chip)); // plugged in again
    } else {
        EXPECT_TRUE(PortIsFree()) << "the run left the port open";
        board->ClearFaults();
    }

    Program();
    const std::vector<std::wstring> all = LinesAfterStartUp();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], L"Rebooting FPGA...");
    EXPECT_EQ(all.back(), L"Done...");
    EXPECT_TRUE(FlashHolds(file));
    EXPECT_TRUE(board->Fpga().configured);
    EXPECT_TRUE(PortIsFree());
}

INSTANTIATE_TEST_SUITE_P(Sample, WindowFault, testing::ValuesIn(kSample),
                         [](const auto& info) { return CaseName(info.param); });

} // namespace
} // namespace faults
