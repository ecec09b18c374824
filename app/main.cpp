// The program's entry: the toolkit creates the MainDlgApp and runs its event loop.
#include "MainDlgApp.h"

wxIMPLEMENT_APP(MainDlgApp);
