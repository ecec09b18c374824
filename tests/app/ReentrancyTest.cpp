// While a run is in progress the window handles events inside the engine's ProcessEvents. A
// Program or Open File press then starts nothing, and a close request waits for the run's end,
// saying so in the log.
// The presses and the close request are queued before the run starts, so the toolkit delivers
// them inside the run, at the engine's first ProcessEvents.
#include "WindowFixture.h"

#include <wx/button.h>

#include <algorithm>

namespace apptest {
namespace {

class ReentrancyTest : public BoardWindowTest {
protected:
    void SetUp() override {
        BoardWindowTest::SetUp();
        StartBoard();
        ChooseFile(WriteImage(70000));
        SelectPort(wxString::Format("COM%d", kBoardCom));
        window->SetFileAsker([this](wxFileDialog&) {
            ++fileDialogsShown;
            return std::optional<MainDlg::FileChoice>();
        });
    }

    // Queues a click as the button would deliver it.
    void QueueClick(int buttonId) {
        auto& button = Find<wxButton>(buttonId);
        auto* click = new wxCommandEvent(wxEVT_BUTTON, buttonId);
        click->SetEventObject(&button);
        button.GetEventHandler()->QueueEvent(click);
    }

    struct DuringRun {
        bool seen = false;
        bool running = false;
        bool programEnabled = true;
        bool openFileEnabled = true;
    };

    // Records the window's state when the toolkit first hands events to it inside the run.
    void RecordStateDuringRun() {
        window->CallAfter([this] {
            during.seen = true;
            during.running = window->IsRunInProgress();
            during.programEnabled = Find<wxButton>(MainDlg::ID_WXBUTTONPROGRAM).IsEnabled();
            during.openFileEnabled = Find<wxButton>(MainDlg::ID_WXBUTTON1).IsEnabled();
        });
    }

    std::vector<std::wstring> OneRun() const {
        std::vector<std::wstring> lines{L"File selected \"top.bin\""};
        lines.insert(lines.end(), kSuccessfulNorRun.begin(), kSuccessfulNorRun.end());
        return lines;
    }

    DuringRun during;
    int fileDialogsShown = 0;
};

TEST_F(ReentrancyTest, ProgramAndOpenFilePressesDuringARunStartNothing) {
    RecordStateDuringRun();
    QueueClick(MainDlg::ID_WXBUTTONPROGRAM);
    QueueClick(MainDlg::ID_WXBUTTON1);
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    ASSERT_TRUE(during.seen) << "no events were handled during the run";
    EXPECT_TRUE(during.running);
    EXPECT_FALSE(during.programEnabled);
    EXPECT_FALSE(during.openFileEnabled);
    EXPECT_EQ(LinesAfterStartUp(), OneRun()) << "a second run started, or the run broke";
    EXPECT_EQ(fileDialogsShown, 0);
    EXPECT_EQ(board->Fpga().restarts, 1u);

    EXPECT_FALSE(window->IsRunInProgress());
    EXPECT_TRUE(Find<wxButton>(MainDlg::ID_WXBUTTONPROGRAM).IsEnabled());
    EXPECT_TRUE(Find<wxButton>(MainDlg::ID_WXBUTTON1).IsEnabled());
    PumpFor(100ms);
    EXPECT_EQ(LinesAfterStartUp(), OneRun()) << "a press was kept and carried out after the run";
}

TEST_F(ReentrancyTest, ACloseRequestDuringARunIsSaidAndCarriedOutWhenTheRunEnds) {
    RecordStateDuringRun();
    bool closeAccepted = true;
    window->CallAfter([&] {
        closeAccepted = window->Close();
        window->Close(); // asked again: said once
    });
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    ASSERT_TRUE(during.seen);
    EXPECT_FALSE(closeAccepted) << "the close request was not deferred";
    ASSERT_TRUE(windowAlive) << "the window was deleted under the run";
    std::vector<std::wstring> lines = LinesAfterStartUp();
    const std::wstring said = L"the window closes when this run has ended";
    const auto at = std::find(lines.begin(), lines.end(), said);
    ASSERT_NE(at, lines.end()) << "the deferred close was not said";
    EXPECT_LT(at - lines.begin(), static_cast<std::ptrdiff_t>(lines.size()) - 1)
        << "said only after the run";
    lines.erase(at);
    EXPECT_EQ(lines, OneRun()) << "said more than once, or the run broke";
    EXPECT_TRUE(PortIsFree());
    EXPECT_TRUE(PumpUntilClosed()) << "the deferred close was not carried out";
}

TEST_F(ReentrancyTest, AFailedRunAlsoCarriesOutTheDeferredClose) {
    board->AddFault(FlippedBit());
    window->CallAfter([&] { window->Close(); });
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    ASSERT_TRUE(windowAlive);
    EXPECT_EQ(LinesAfterStartUp().back(), L"Configuration faild...");
    EXPECT_TRUE(PortIsFree());
    EXPECT_TRUE(PumpUntilClosed());
}

} // namespace
} // namespace apptest
