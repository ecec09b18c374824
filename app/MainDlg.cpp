#include "MainDlg.h"
#include "PortList.h"

#include "ConfigurationFile.h"
#include "ControlStyle.h"
#include "engine/ConfigurationRun.h"
#include "Serial/NetworkPortName.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

std::optional<MainDlg::FileChoice> AskWithModalDialog(wxFileDialog& dialog) {
    if (dialog.ShowModal() != wxID_OK) {
        return std::nullopt;
    }
    return MainDlg::FileChoice{dialog.GetPath(), dialog.GetFilename()};
}

// Every file first, as ever; then the configuration files the window decodes.
const wxString kFileTypes =
    "*.*|*.*|Configuration files (*.bit;*.mcs;*.hex;*.bin)|*.bit;*.mcs;*.hex;*.bin";

// The controls' Tahoma, where the system has none of its own (Linux): the metric-compatible
// Tahoma of Debian's fonts-wine, which the package depends on, for this program alone. Without
// it the toolkit falls back to a wider face and "Select Port" no longer fits its box.
void AddWineTahoma() {
#ifdef __WXGTK__
    static const bool added = [] {
        bool any = false;
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf",
                                 "/usr/share/wine/fonts/tahomabd.ttf"}) {
            if (wxFileName::FileExists(file)) {
                any = wxFont::AddPrivateFont(file) || any;
            }
        }
        return any;
    }();
    (void)added;
#endif
}

wxFont ControlFont(int pointSize, const wxString& faceName) {
    return wxFont(pointSize, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                  faceName, wxFONTENCODING_DEFAULT);
}

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(MainDlg, wxDialog)
    EVT_CLOSE(MainDlg::OnClose)
    EVT_INIT_DIALOG(MainDlg::OnWindowInit)
    EVT_ACTIVATE(MainDlg::OnWindowActivate)
    EVT_BUTTON(ID_WXBUTTONPROGRAM, MainDlg::OnProgramClick)
    EVT_BUTTON(ID_WXBUTTON1, MainDlg::OnOpenFileClick)
    EVT_TEXT(ID_WXCOMBOPORT, MainDlg::OnPortTextChange)
    EVT_COMBOBOX(ID_WXCOMBOPORT, MainDlg::OnPortTextChange)
wxEND_EVENT_TABLE()
    // clang-format on

    MainDlg::MainDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                     const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, wxDialogNameStr),
      fileAsker(AskWithModalDialog) {
    CreateControls();
}

// wxGTK gives a file dialog created before its parent is shown no parent at all, so it would
// outlive the window; the window then destroys it itself.
MainDlg::~MainDlg() {
    if (OpenFileDialog != nullptr && OpenFileDialog->GetParent() != this) {
        OpenFileDialog->Destroy();
    }
}

void MainDlg::CreateControls() {
    AddWineTahoma();
    OpenFileDialog =
        new wxFileDialog(this, _("Choose a file"), wxEmptyString, wxEmptyString, kFileTypes,
                         wxFD_OPEN, wxDefaultPosition, wxDefaultSize, "filedlg");
    OpenFileDialog->SetName("filedlg"); // wxGTK names every file dialog "filedialog"

    WxButtonProgram = new wxButton(this, ID_WXBUTTONPROGRAM, _("Program"), wxPoint(300, 342),
                                   wxSize(104, 46), 0, wxDefaultValidator, _("WxButtonProgram"));
    WxButtonProgram->SetFont(ControlFont(9, _("Tahoma")));

    WxButton1 = new wxButton(this, ID_WXBUTTON1, _("Open File"), wxPoint(156, 343), wxSize(104, 46),
                             0, wxDefaultValidator, _("WxButton1"));
    WxButton1->SetFont(ControlFont(9, _("Tahoma")));

    WxComboPort =
        new wxComboBox(this, ID_WXCOMBOPORT, _("Select Port"), wxPoint(16, 351), wxSize(111, 22),
                       wxArrayString(), 0, wxDefaultValidator, _("WxComboPort"));
    WxComboPort->SetFont(ControlFont(9, _("Tahoma")));
    FitPortBoxText(*WxComboPort);

    WxGauge1 = new wxGauge(this, ID_WXGAUGE1, 100, wxPoint(14, 299), wxSize(392, 33),
                           wxGA_HORIZONTAL, wxDefaultValidator, _("WxGauge1"));
    WxGauge1->SetRange(100);
    WxGauge1->SetValue(0);

    WxEditLog = new wxTextCtrl(this, ID_WXEDITLOG, wxEmptyString, wxPoint(13, 9), wxSize(394, 281),
                               wxTE_READONLY | wxTE_MULTILINE, wxDefaultValidator, _("WxEditLog"));
    WxEditLog->SetFont(ControlFont(10, _("DejaVu Sans")));

    SetTitle(_("Ostrum V2 FPGA Configuration Tool V 1.0"));
    SetIcon(wxNullIcon);
    SetSize(8, 8, kWidth, kHeight);
    Center(wxBOTH);

    Bind(wxEVT_SHOW, &MainDlg::OnShowForPlacement, this);
    Bind(wxEVT_MOVE, &MainDlg::OnFramedForPlacement, this);
    Bind(wxEVT_ACTIVATE, &MainDlg::OnFramedForPlacement, this);
    Bind(wxEVT_IDLE, &MainDlg::OnIdleForPlacement, this);
    Bind(wxEVT_SIZE, &MainDlg::OnSizeForPlacement, this);
}

// wxGTK sizes a top-level window from the window manager's early guess at its frame, and the
// centring done before the window was shown is lost when the window manager places it. So once
// the window manager has framed the window (it has placed or activated it), the outer size and
// the centring are applied again; a later size change from the toolkit (the window cannot be
// resized by the user) is undone the same way, a few times at most so that the window can never
// fight a window manager that insists.
void MainDlg::OnShowForPlacement(wxShowEvent& event) {
    if (event.IsShown() && placement == Placement::NotShown) {
        placement = Placement::AwaitingFrame;
    }
    event.Skip();
}

void MainDlg::OnFramedForPlacement(wxEvent& event) {
    if (placement == Placement::AwaitingFrame) {
        placement = Placement::Framed;
    }
    event.Skip();
}

void MainDlg::OnIdleForPlacement(wxIdleEvent& event) {
    if (placement == Placement::Framed) {
        placement = Placement::Placed;
        ApplyPlacement();
    }
    event.Skip();
}

void MainDlg::OnSizeForPlacement(wxSizeEvent& event) {
    if (placement == Placement::Placed && !IsIconized() && GetSize() != wxSize(kWidth, kHeight) &&
        placementCorrections < kMaxPlacementCorrections) {
        ++placementCorrections;
        CallAfter([this] { ApplyPlacement(); });
    }
    event.Skip();
}

void MainDlg::ApplyPlacement() {
    SetSize(kWidth, kHeight);
    Center(wxBOTH);
}

void MainDlg::OnWindowInit(wxInitDialogEvent&) {
    for (int n = 1; n <= 100; ++n) {
        WxComboPort->Append(PortListEntry(n, PortIsPresent(n)));
    }
    AddLog(L"Supported Boards:");
    AddLog(L"Ostrum V2(XC3S Series)");
    AddLog(L"");
}

// Consumed on purpose: the toolkit's own focus saving and restoring does not run for this window.
void MainDlg::OnWindowActivate(wxActivateEvent&) {}

void MainDlg::OnOpenFileClick(wxCommandEvent&) {
    if (runInProgress) {
        return;
    }
    const std::optional<FileChoice> choice = fileAsker(*OpenFileDialog);
    if (!choice) {
        return;
    }
    SelectedFile = choice->path;
    AddLog((L"File selected \"" + choice->name + L"\"").ToStdWstring());
}

void MainDlg::OnProgramClick(wxCommandEvent&) {
    if (runInProgress) {
        return;
    }
    // A name from the list is a COM port; a typed rfc2217:// or socket:// name is a board
    // behind a serial server on another machine.
    const int selection = WxComboPort->GetSelection();
    const std::string typed = WxComboPort->GetValue().ToStdString();
    const bool networkPort = selection == wxNOT_FOUND && serial::LooksLikeNetworkPortName(typed);
    if (selection == wxNOT_FOUND && !networkPort) {
        AddLog(L"Please select a port...");
        return;
    }
    if (networkPort && !serial::ParseNetworkPortName(typed)) {
        AddLog(wxString::FromUTF8("The port name \"" + typed + "\" is not valid: " +
                                  serial::NetworkPortNameProblem(typed) +
                                  " (write rfc2217://HOST:PORT or socket://HOST:PORT)")
                   .ToStdWstring());
        return;
    }
    const long portNumber = networkPort ? 0 : PortNumberOfEntry(WxComboPort->GetString(selection));
    const std::string device =
        networkPort ? typed : "\\\\.\\COM" + std::to_string(portNumber);

    // A raw image goes to the run as a file, as ever; a .bit or Intel HEX file as the image it
    // holds. Either is refused before the first erase when it is larger than the chip the run
    // finds: it would wrap round inside the chip and overwrite its own beginning.
    const ConfigurationFile file =
        ExamineConfigurationFile(SelectedFile, wxFileName(SelectedFile).GetFullName());
    if (file.kind == ConfigurationFile::Kind::Refused) {
        AddLog(file.logLine);
        return;
    }
    constexpr bool kRefuseLargerThanChip = true;
    BeginRun();
    RunOutcome outcome;
    if (file.kind == ConfigurationFile::Kind::Decoded) {
        AddLog(file.logLine);
        outcome = RunConfiguration(*this, device, RunImage{file.image, kRefuseLargerThanChip});
    } else if (networkPort) {
        outcome = RunConfiguration(*this, device, SelectedFile.ToStdWstring(),
                                   FlashMethod::Standard, kRefuseLargerThanChip);
    } else {
        outcome = RunConfiguration(*this, static_cast<std::int32_t>(portNumber),
                                   SelectedFile.ToStdWstring(), kRefuseLargerThanChip);
    }
    if (const std::wstring line = ImageLargerThanChipLine(outcome); !line.empty()) {
        AddLog(line);
    }
    EndRun();
}

// A typed network name is longer than the narrow box shows: the whole of it is the box's
// tooltip. A list entry fits, and has none (a choice from the list may come without a text
// event, so the choice is heard too).
void MainDlg::OnPortTextChange(wxCommandEvent& event) {
    // wxMSW sends the box's first text events while it is made, before the pointer is set.
    if (WxComboPort == nullptr) {
        event.Skip();
        return;
    }
    const wxString text = WxComboPort->GetValue();
    if (serial::LooksLikeNetworkPortName(text.ToStdString())) {
        WxComboPort->SetToolTip(text);
    } else {
        WxComboPort->UnsetToolTip();
    }
    event.Skip();
}

// The engine hands events to the window while it runs; nothing may start a second run or
// delete the window under it until the run has returned. The gauge starts empty, so that a run
// failing before it moves does not show the full gauge of the run before it.
void MainDlg::BeginRun() {
    runInProgress = true;
    lastEventsHandled = {};
    WxGauge1->SetValue(0);
    WxButtonProgram->Disable();
    WxButton1->Disable();
}

void MainDlg::EndRun() {
    WxButtonProgram->Enable();
    WxButton1->Enable();
    runInProgress = false;
    if (closeDeferred) {
        Destroy();
    }
}

void MainDlg::OnClose(wxCloseEvent& event) {
    if (runInProgress) {
        if (!closeDeferred) {
            AddLog(L"the window closes when this run has ended");
        }
        closeDeferred = true;
        if (event.CanVeto()) {
            event.Veto();
        }
        return;
    }
    Destroy();
}

void MainDlg::ClearLog() {
    WxEditLog->Clear();
}

void MainDlg::AddLog(const std::wstring& message) {
    WxEditLog->AppendText(wxString(message) + L"\n");
}

// The engine may report a position past the range (the read-back counts whole pieces); the
// gauge shows it clamped, as a native progress bar would, where wxGTK would assert.
void MainDlg::SetProgress(std::int32_t position) {
    WxGauge1->SetValue(std::clamp(position, 0, std::max(WxGauge1->GetRange(), 0)));
}

void MainDlg::SetProgressRange(std::int32_t range) {
    WxGauge1->SetRange(range);
}

// The engine calls this after nearly every exchange with the board, and handing the pending
// events to the toolkit (the gauge redrawn, the X server asked) costs more than the exchange.
// So the events are handled at most every kEventInterval, which no user sees; the first call of
// a run always handles them.
void MainDlg::ProcessEvents() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEventsHandled < kEventInterval) {
        return;
    }
    wxTheApp->Yield(false);
    lastEventsHandled = std::chrono::steady_clock::now();
}
