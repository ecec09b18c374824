// The program's entry: --help and --version are answered before the toolkit starts (it needs a
// display); otherwise the toolkit creates the MainDlgApp and runs its event loop.
#include "MainDlgApp.h"
#include "ProgramInformation.h"

#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(MainDlgApp);

int main(int argc, char** argv) {
    if (const std::optional<std::string> information = InformationAskedFor(argc, argv)) {
        std::fputs(information->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return wxEntry(argc, argv);
}
