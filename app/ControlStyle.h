// How the window's controls are drawn where the toolkit's own look would not fit their texts
// into their boxes (GTK's padding): the port box's text fits its 111-pixel box.
#pragma once

class wxComboBox;

void FitPortBoxText(wxComboBox& portBox);
