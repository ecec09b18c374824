#include "MainDlgApp.h"

#include "MainDlg.h"

// The base class's OnInit is not called: the program takes no command-line options.
bool MainDlgApp::OnInit() {
    MainDlg* dialog = new MainDlg(nullptr, 1, _("OstrumConfig"), wxDefaultPosition, wxDefaultSize,
                                  MainDlg::kStyle);
    SetTopWindow(dialog);
    dialog->Show(true);
    return true;
}

int MainDlgApp::OnExit() {
    return 0;
}
