// MainDlgApp: the application object. It creates the main window, makes it the top window and
// shows it; the application ends when that window is gone.
#pragma once

#include <wx/app.h>

class MainDlgApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

wxDECLARE_APP(MainDlgApp);
