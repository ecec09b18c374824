// Windows draws the port box with its own narrow padding and Tahoma: nothing to change.
#include "ControlStyle.h"

void FitPortBoxText(wxComboBox&) {}
