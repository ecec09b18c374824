// MainDlg: the program's one window. It is at the same time the board configuration engine, so
// the engine lives exactly as long as the window and its notifications land on the log box and
// the gauge.
#pragma once

#include "engine/spartanConfig.h"

#include <wx/dialog.h>
#include <wx/intl.h>

#include <chrono>
#include <functional>
#include <optional>

class wxActivateEvent;
class wxButton;
class wxCloseEvent;
class wxComboBox;
class wxCommandEvent;
class wxFileDialog;
class wxGauge;
class wxIdleEvent;
class wxInitDialogEvent;
class wxShowEvent;
class wxSizeEvent;
class wxTextCtrl;

class MainDlg : public wxDialog, public spartanConfig {
public:
    enum ControlId {
        ID_WXEDITLOG = 1001,
        ID_WXGAUGE1 = 1002,
        ID_WXCOMBOPORT = 1003,
        ID_WXBUTTON1 = 1004,
        ID_WXBUTTONPROGRAM = 1005,
    };
    // Caption with system menu, close and minimise boxes; no maximise box, not resizable.
    static constexpr long kStyle =
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT;
    static constexpr int kWidth = 435; // the whole window, frame included
    static constexpr int kHeight = 439;

    MainDlg(wxWindow* parent, wxWindowID id = 1, const wxString& title = _("OstrumConfig"),
            const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
            long style = kStyle);
    ~MainDlg() override;

    // The engine's notifications.
    void ClearLog() override;
    void AddLog(const std::wstring& message) override;
    void SetProgress(std::int32_t position) override;
    void SetProgressRange(std::int32_t range) override;
    void ProcessEvents() override;

    const wxString& GetSelectedFile() const { return SelectedFile; }
    bool IsRunInProgress() const { return runInProgress; }

    // What Open File asks of the file dialog: the full path and the bare name of the chosen
    // file, or nothing when the user cancelled. The window's own asker shows the dialog modally;
    // tests can put theirs here, since the code that opens a modal dialog cannot drive it.
    struct FileChoice {
        wxString path;
        wxString name;
    };
    using FileAsker = std::function<std::optional<FileChoice>(wxFileDialog&)>;
    void SetFileAsker(FileAsker asker) { fileAsker = std::move(asker); }

private:
    void CreateControls();
    void OnClose(wxCloseEvent& event);
    void OnWindowInit(wxInitDialogEvent& event);
    void OnWindowActivate(wxActivateEvent& event);
    void OnProgramClick(wxCommandEvent& event);
    void OnOpenFileClick(wxCommandEvent& event);
    void OnPortTextChange(wxCommandEvent& event);

    void BeginRun();
    void EndRun();

    // Size and centring once the window manager has framed the window.
    enum class Placement { NotShown, AwaitingFrame, Framed, Placed };
    static constexpr int kMaxPlacementCorrections = 3;
    void OnShowForPlacement(wxShowEvent& event);
    void OnFramedForPlacement(wxEvent& event);
    void OnIdleForPlacement(wxIdleEvent& event);
    void OnSizeForPlacement(wxSizeEvent& event);
    void ApplyPlacement();

    wxFileDialog* OpenFileDialog = nullptr;
    wxButton* WxButtonProgram = nullptr;
    wxButton* WxButton1 = nullptr;
    wxComboBox* WxComboPort = nullptr;
    wxGauge* WxGauge1 = nullptr;
    wxTextCtrl* WxEditLog = nullptr;
    wxString SelectedFile;

    FileAsker fileAsker;
    bool runInProgress = false;
    static constexpr std::chrono::milliseconds kEventInterval{10};
    std::chrono::steady_clock::time_point lastEventsHandled;
    bool closeDeferred = false;
    Placement placement = Placement::NotShown;
    int placementCorrections = 0;

    wxDECLARE_EVENT_TABLE();
};
