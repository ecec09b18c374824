// The program's entry on Windows: the toolkit's WinMain creates the MainDlgApp and runs its event
// loop. A window program has no console to print --help to, so it takes no options here.
#include "MainDlgApp.h"

wxIMPLEMENT_APP(MainDlgApp);
