/*
 * Writes each list entry and reads its number back, both through the one present mark.
 */
#include "PortList.h"

namespace {
const wxString kPresentMark = " (present)";
}

wxString PortListEntry(int number, bool present) {
    return wxString::Format("COM%d", number) + (present ? kPresentMark : wxString());
}

long PortNumberOfEntry(const wxString& entry) {
    wxString name = entry;
    name.EndsWith(kPresentMark, &name);
    long number = 0;
    // Anything but COM followed by digits alone, such as "COM" or "COM5x", gives 0.
    if (!name.StartsWith("COM") || !name.Mid(3).ToLong(&number)) {
        return 0;
    }
    return number;
}
