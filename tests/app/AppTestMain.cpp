// Runs the window tests inside a real wxWidgets application object, created by the same factory
// as in the program. A toolkit assertion fails the running test instead of opening a message box.
#include "MainDlgApp.h"
#include "PortDirectory.h"

#include <gtest/gtest.h>
#include <wx/init.h>

wxIMPLEMENT_APP_NO_MAIN(MainDlgApp);

namespace {

void FailOnToolkitAssert(const wxString& file, int line, const wxString& function,
                         const wxString& condition, const wxString& message) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wxWidgets assertion \"" << condition << "\" in " << function << ": " << message;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    apptest::PortDirectory::Instance(); // sets OSTRUM_PORT_DIR before any port is opened

    wxSetAssertHandler(FailOnToolkitAssert);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "app tests: the toolkit could not start (no X display?)\n");
        return 1;
    }
    wxSetAssertHandler(FailOnToolkitAssert);
    const int status = RUN_ALL_TESTS();
    wxEntryCleanup();
    return status;
}
