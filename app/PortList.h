// The window's port list: COM1 to COM100, always all of them and in that order. An entry whose
// port exists on this machine is marked, so that the board's port stands out; the entries stay
// where they are, so a port is found at the same place whether or not it is there.
#pragma once

#include <wx/string.h>

// "COM5", or "COM5 (present)" for a port that exists.
wxString PortListEntry(int number, bool present);

// The port number an entry stands for: 5 for "COM5" and for "COM5 (present)"; 0 for none.
long PortNumberOfEntry(const wxString& entry);

// Whether this machine has COM<number>: on Windows the system knows a device by that name
// (PortPresenceWin32.cpp); on Linux the device the name resolves to exists (PortPresence.cpp).
bool PortIsPresent(int number);
