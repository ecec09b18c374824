// The window right after start-up: controls, port list, log, gauge, title and style, and how
// the window manager frames and places it.
#include "MainDlgApp.h"
#include "WindowFixture.h"
#include "XWindowProbe.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>

namespace apptest {
namespace {

using StartUpTest = WindowTest;

// One expected control: the id it is looked up by, then the name, label, place, size and font it
// must report; a row with a null face skips the font checks.
struct ControlRow {
    int id;
    const char* name;
    const char* label;
    wxPoint position;
    wxSize size;
    const char* face; // nullptr: the toolkit's default font
    int pointSize;
};

// Rows are listed in creation order, and the literal id list at the end of the test repeats that
// order, so adding or moving a control means changing both.
const ControlRow kControls[] = {
    {1005, "WxButtonProgram", "Program", {300, 342}, {104, 46}, "Tahoma", 9},
    {1004, "WxButton1", "Open File", {156, 343}, {104, 46}, "Tahoma", 9},
    {1003, "WxComboPort", "Select Port", {16, 351}, {111, 22}, "Tahoma", 9},
    {1002, "WxGauge1", "", {14, 299}, {392, 33}, nullptr, 0},
    {1001, "WxEditLog", "", {13, 9}, {394, 281}, "DejaVu Sans", 10},
};

TEST_F(StartUpTest, ControlsHaveTheirIdsNamesPlacesAndFonts) {
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        wxWindow* control = window->FindWindow(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetName(), row.name);
        EXPECT_EQ(control->GetPosition(), row.position);
        EXPECT_EQ(control->GetSize(), row.size);
        if (row.id >= MainDlg::ID_WXBUTTON1) {
            EXPECT_EQ(control->GetLabel(), row.label);
        }
        if (row.face != nullptr) {
            const wxFont font = control->GetFont();
            EXPECT_EQ(font.GetFaceName(), row.face);
            EXPECT_EQ(font.GetPointSize(), row.pointSize);
            // Every row with a font must also be bold, upright and not underlined; only face and
            // point size differ from row to row.
            EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
            EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
            EXPECT_FALSE(font.GetUnderlined());
        }
    }
    // Creation order is the Tab order.
    const wxWindowList& children = window->GetChildren();
    std::vector<int> ids;
    for (wxWindow* child : children) {
        // A top-level child is owned by the window but takes no part in its Tab order, so it is
        // left out of the comparison.
        if (child->IsTopLevel()) {
            continue; // the file dialog
        }
        ids.push_back(child->GetId());
    }
    // The children list is in creation order, which is why it stands for the Tab order here.
    EXPECT_EQ(ids, (std::vector<int>{1005, 1004, 1003, 1002, 1001}));
}

TEST_F(StartUpTest, PortListHoldsCom1ToCom100AndNothingIsSelected) {
    auto& ports = Find<wxComboBox>(MainDlg::ID_WXCOMBOPORT);
    // The window fills the list when it starts, so the count is exact and entry n-1 is COMn.
    ASSERT_EQ(ports.GetCount(), 100u);
    // Marked or not as this machine has the port (PortPresenceTest).
    for (unsigned n = 1; n <= 100; ++n) {
        const wxString entry = ports.GetString(n - 1);
        const wxString name = wxString::Format("COM%u", n);
        // Both forms are accepted because the marker depends on which port links exist at the
        // moment the window starts.
        EXPECT_TRUE(entry == name || entry == name + " (present)") << entry;
    }
    EXPECT_EQ(ports.GetSelection(), wxNOT_FOUND);
    // With nothing selected, the box's text is the placeholder value.
    EXPECT_EQ(ports.GetValue(), "Select Port");
}

TEST_F(StartUpTest, LogShowsTheSupportedBoardsAndTheGaugeIsEmpty) {
    // The third, empty line comes from a blank line after the board name; LinesAfterStartUp drops
    // exactly these three lines.
    EXPECT_EQ(LogLines(),
              (std::vector<std::wstring>{L"Supported Boards:", L"Ostrum V2(XC3S Series)", L""}));
    EXPECT_TRUE(Find<wxTextCtrl>(MainDlg::ID_WXEDITLOG).HasFlag(wxTE_READONLY));
    auto& gauge = Find<wxGauge>(MainDlg::ID_WXGAUGE1);
    // The start-up range is 100 with the value at 0, and a run later sets its own range.
    EXPECT_EQ(gauge.GetRange(), 100);
    EXPECT_EQ(gauge.GetValue(), 0);
}

TEST_F(StartUpTest, WindowIsTheApplicationsFixedSizeTopWindow) {
    EXPECT_EQ(wxGetApp().GetTopWindow(), window);
    EXPECT_TRUE(window->IsShown());
    EXPECT_EQ(window->GetId(), 1);
    EXPECT_EQ(window->GetName(), "dialog");
    EXPECT_EQ(window->GetTitle(), "Ostrum V2 FPGA Configuration Tool V 1.0");
    // The toolkit adds tab traversal to every dialog.
    EXPECT_EQ(window->GetWindowStyleFlag() & ~wxTAB_TRAVERSAL, 0x20001C20);
    EXPECT_FALSE(window->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(window->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(window->GetIcon().IsOk());
}

// Checked from outside, as the X server and the window manager see the window.
TEST_F(StartUpTest, WindowManagerFramesItAt435By439CentredWithoutMaximiseOrResize) {
    // This is an assertion and not a skip, because without a window manager there are no frame
    // extents or allowed actions to read.
    ASSERT_TRUE(XWindowProbe::WindowManagerRunning()) << "run this under tests/app/run-under-xvfb";
    const XWindowProbe::Screen screen = XWindowProbe::RootSize();
    // Integer division, for example on a 1024x768 screen with a 435x439 frame: x = (1024 - 435) /
    // 2 = 294 and y = (768 - 439) / 2 = 164; the check below allows one pixel either way for the
    // window manager's own rounding.
    const int centredX = (screen.width - MainDlg::kWidth) / 2;
    const int centredY = (screen.height - MainDlg::kHeight) / 2;

    XWindowProbe::Frame frame;
    // The window manager maps and places the window asynchronously, so the frame is read again
    // after each pump until it matches or PumpUntil's default limit runs out; the last reading is
    // kept for the failure message.
    const bool settled = PumpUntil([&] {
        frame = XWindowProbe::FrameOf(window->GetTitle().ToStdString());
        return frame.found && frame.width == MainDlg::kWidth && frame.height == MainDlg::kHeight &&
               std::abs(frame.x - centredX) <= 1 && std::abs(frame.y - centredY) <= 1;
    });
    EXPECT_TRUE(settled) << "frame " << frame.width << "x" << frame.height << " at " << frame.x
                         << "," << frame.y << "; centred would be " << centredX << "," << centredY
                         << " on " << screen.width << "x" << screen.height;
    // Decorated means the window manager reported a top frame extent greater than zero.
    EXPECT_TRUE(frame.decorated) << "no frame extents from the window manager";
    EXPECT_EQ(frame.allowedActions.find("MAXIMIZE"), std::string::npos) << frame.allowedActions;
    EXPECT_EQ(frame.allowedActions.find("RESIZE"), std::string::npos) << frame.allowedActions;
    EXPECT_NE(frame.allowedActions.find("MINIMIZE"), std::string::npos) << frame.allowedActions;
    EXPECT_NE(frame.allowedActions.find("CLOSE"), std::string::npos) << frame.allowedActions;
    // Equal minimum and maximum size hints are what tell the window manager that the size is
    // fixed.
    EXPECT_TRUE(frame.minEqualsMaxSize) << "the window manager may resize it";
}

} // namespace
} // namespace apptest
