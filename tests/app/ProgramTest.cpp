// The Program button: the configuration run as the window starts it, on a virtual board that
// is registered as a COM port, with the log, the gauge and the port as the user would see them.
#include "WindowFixture.h"
#include "Ser2net.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>

#include <algorithm>
#include <optional>

namespace apptest {
namespace {

using ProgramTest = BoardWindowTest;
using Lines = std::vector<std::wstring>;

TEST_F(ProgramTest, WithoutASelectedPortNothingIsOpened) {
    StartBoard();
    ChooseFile(WriteImage(1000));
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    EXPECT_EQ(LinesAfterStartUp(),
              (Lines{L"File selected \"top.bin\"", L"Please select a port..."}));
    EXPECT_EQ(board->PacketsServed(), 0u);
}

TEST_F(ProgramTest, APortThatDoesNotExistEndsTheRunAtOnce) {
    constexpr int kMissingCom = 77;
    PortDirectory::Instance().Register(kMissingCom, "/nonexistent/ostrum-board");
    SelectPort("COM77");
    Press(MainDlg::ID_WXBUTTONPROGRAM);
    PortDirectory::Instance().Unregister(kMissingCom);

    EXPECT_EQ(LinesAfterStartUp(),
              (Lines{L"Configuration download started...", L"Unable to open selected port..."}));
    EXPECT_FALSE(window->PortIsOpen());
}

// The number comes from the selected entry: COM7 opens port 7, COM100 port 100.
class PortNumberTest : public BoardWindowTest, public testing::WithParamInterface<int> {};

TEST_P(PortNumberTest, TheSelectedEntryNamesThePortOpened) {
    const int com = GetParam();
    StartBoard();
    PortDirectory::Instance().Register(com, board->DevicePath());
    SelectPort(wxString::Format("COM%d", com));
    Press(MainDlg::ID_WXBUTTONPROGRAM);
    PortDirectory::Instance().Unregister(com);

    EXPECT_GT(board->PacketsServed(), 0u) << "COM" << com << " did not reach the board";
}

INSTANTIATE_TEST_SUITE_P(Entries, PortNumberTest, testing::Values(1, 7, 100));

// A board behind ser2net, its name typed into the port box: the same run, the same log.
TEST_F(ProgramTest, ATypedNetworkPortNameRunsOnTheBoardBehindIt) {
    if (!testsupport::Ser2net::Installed()) {
        GTEST_SKIP() << "ser2net is not installed";
    }
    ChooseFile(WriteImage(1000));
    auto& port = Find<wxComboBox>(MainDlg::ID_WXCOMBOPORT);
    // A board and a server each: ser2net lets go of a device a while after its client has gone.
    for (const bool rfc2217 : {true, false}) {
        StartBoard();
        testsupport::Ser2net server(board->DevicePath());
        const std::string name = rfc2217 ? server.Rfc2217Name() : server.SocketName();
        port.SetValue(name);
        ASSERT_EQ(port.GetSelection(), wxNOT_FOUND);
        const std::size_t linesBefore = LogLines().size();
        Press(MainDlg::ID_WXBUTTONPROGRAM);
        const Lines lines = LogLines();
        EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end()),
                  kSuccessfulNorRun)
            << name;
    }
}

TEST_F(ProgramTest, AMalformedNetworkPortNameIsSaidAndNothingIsOpened) {
    StartBoard();
    ChooseFile(WriteImage(1000));
    Find<wxComboBox>(MainDlg::ID_WXCOMBOPORT).SetValue("rfc2217://127.0.0.1");
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    const Lines lines = LinesAfterStartUp();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind(L"The port name \"rfc2217://127.0.0.1\" is not valid: ", 0), 0u)
        << std::string(lines[1].begin(), lines[1].end());
    EXPECT_EQ(board->PacketsServed(), 0u);
}

struct RunCase {
    const char* name;
    std::optional<std::size_t> imageSize; // none: no file chosen
    std::optional<sim::Fault> fault;
    Lines expectedLines; // after "File selected" when a file was chosen
    std::uint64_t fpgaRestarts;
};

void PrintTo(const RunCase& run, std::ostream* out) {
    *out << run.name;
}

// The board refuses the first packet that begins with these bytes.
sim::Fault Refused(std::vector<std::uint8_t> packetStart) {
    sim::Fault fault{sim::FaultKind::FailStatus, {}};
    fault.when.prefix = std::move(packetStart);
    return fault;
}

const RunCase kRunCases[] = {
    {"Successful", 70000, std::nullopt, kSuccessfulNorRun, 1},
    {"EmptyFile", 0, std::nullopt, kSuccessfulNorRun, 1}, // gauge ranges of 0 on the way
    {"NoFileChosen",
     std::nullopt,
     std::nullopt,
     {L"Configuration download started...", L"LoadFile faild...", L"Configuration failed..."},
     0},
    {"VerificationMismatch",
     70000,
     FlippedBit(),
     {L"Configuration download started...", L"Erasing flash sectors", L"Programming flash",
      L"Verifying configuration...", L"Configuration faild..."},
     0},
    {"SPIOpenRefused",
     70000,
     Refused({0x7E, 0x00}),
     {L"Configuration download started...", L"SPIOpen faild...", L"Configuration failed..."},
     0},
    {"RebootRefused",
     70000,
     Refused({0x7E, 0x09, 0x01, 0x04, 0x01}),
     {L"Configuration download started...", L"Erasing flash sectors", L"Programming flash",
      L"Verifying configuration...", L"Configuration succcessful...", L"Rebooting FPGA...",
      L"Configuration failed..."},
     0},
};

class RunOutcomeTest : public BoardWindowTest, public testing::WithParamInterface<RunCase> {};

TEST_P(RunOutcomeTest, LogsTheRunAndClosesThePort) {
    const RunCase& run = GetParam();
    StartBoard();
    if (run.fault) {
        board->AddFault(*run.fault);
    }
    Lines expected;
    if (run.imageSize) {
        // 70000 bytes: two sectors, and not a whole number of read pieces.
        ChooseFile(WriteImage(*run.imageSize));
        expected.push_back(L"File selected \"top.bin\"");
    }
    expected.insert(expected.end(), run.expectedLines.begin(), run.expectedLines.end());
    SelectPort(wxString::Format("COM%d", kBoardCom));
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    EXPECT_EQ(LinesAfterStartUp(), expected);
    EXPECT_FALSE(window->PortIsOpen());
    EXPECT_TRUE(PortIsFree()) << "the run left the port open";
    EXPECT_EQ(board->Fpga().restarts, run.fpgaRestarts);
    EXPECT_TRUE(Find<wxButton>(MainDlg::ID_WXBUTTONPROGRAM).IsEnabled());
    EXPECT_TRUE(Find<wxButton>(MainDlg::ID_WXBUTTON1).IsEnabled());
    const auto& gauge = Find<wxGauge>(MainDlg::ID_WXGAUGE1);
    EXPECT_LE(gauge.GetValue(), gauge.GetRange());
}

INSTANTIATE_TEST_SUITE_P(Runs, RunOutcomeTest, testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, ASuccessfulRunProgramsTheBoardInOrderAndFillsTheGauge) {
    StartBoard();
    ChooseFile(WriteImage(70000));
    SelectPort(wxString::Format("COM%d", kBoardCom));
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    const std::vector<std::uint8_t> flash = board->Flash();
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(board->Fpga().configured);

    const std::vector<std::string> heads = PacketHeads();
    ASSERT_GT(heads.size(), 5u);
    // Restart line: output and low, SPI mode; ... ; output and high.
    EXPECT_EQ(std::vector<std::string>(heads.begin(), heads.begin() + 3),
              (std::vector<std::string>{"7e08010400", "7e09010400", "7e00010200"}));
    EXPECT_EQ(std::vector<std::string>(heads.end() - 2, heads.end()),
              (std::vector<std::string>{"7e08010400", "7e09010401"}));

    const auto& gauge = Find<wxGauge>(MainDlg::ID_WXGAUGE1);
    EXPECT_EQ(gauge.GetRange(), 70000) << "the verification's range is the file's length";
    EXPECT_EQ(gauge.GetValue(), gauge.GetRange());
}

// The gauge is not left full from the run before: a run that fails before the engine moves it
// does not read as a success.
TEST_F(ProgramTest, ARunStartsFromAnEmptyGauge) {
    StartBoard();
    ChooseFile(WriteImage(3000));
    SelectPort(wxString::Format("COM%d", kBoardCom));
    Press(MainDlg::ID_WXBUTTONPROGRAM);
    const auto& gauge = Find<wxGauge>(MainDlg::ID_WXGAUGE1);
    ASSERT_EQ(gauge.GetValue(), gauge.GetRange());
    ASSERT_GT(gauge.GetValue(), 0);

    PortDirectory::Instance().Unregister(kBoardCom); // the board's port is gone
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    EXPECT_EQ(LinesAfterStartUp().back(), L"Unable to open selected port...");
    EXPECT_EQ(gauge.GetValue(), 0);
}

// The narrow box shows the start of a typed network name; its tooltip shows all of it. A list
// entry fits the box and has no tooltip.
TEST_F(ProgramTest, ATypedNetworkPortNameIsWholeInTheBoxsTooltip) {
    auto& port = Find<wxComboBox>(MainDlg::ID_WXCOMBOPORT);
    const wxString name = "rfc2217://bench-rack-07.lab.example.org:7001";
    port.SetValue(name);
    ASSERT_NE(port.GetToolTip(), nullptr);
    EXPECT_EQ(port.GetToolTipText(), name);

    // Chosen from the list, as the box tells a user's choice.
    SelectPort("COM3");
    wxCommandEvent chosen(wxEVT_COMBOBOX, MainDlg::ID_WXCOMBOPORT);
    chosen.SetEventObject(&port);
    chosen.SetInt(port.GetSelection());
    port.HandleWindowEvent(chosen);
    EXPECT_EQ(port.GetToolTip(), nullptr);
}

TEST_F(ProgramTest, ASecondRunAppendsToTheLog) {
    StartBoard();
    ChooseFile(WriteImage(3000));
    SelectPort(wxString::Format("COM%d", kBoardCom));
    Press(MainDlg::ID_WXBUTTONPROGRAM);
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    Lines expected{L"File selected \"top.bin\""};
    expected.insert(expected.end(), kSuccessfulNorRun.begin(), kSuccessfulNorRun.end());
    expected.insert(expected.end(), kSuccessfulNorRun.begin(), kSuccessfulNorRun.end());
    EXPECT_EQ(LinesAfterStartUp(), expected);
    EXPECT_EQ(board->Fpga().restarts, 2u);
}

} // namespace
} // namespace apptest
