// A COM port exists when the system has a device name for it: its driver made one
// (\Device\Serial0, \Device\USBSER000 and the like), or it was mapped by hand.
#include "PortList.h"

#include <windows.h>

#include <string>

bool PortIsPresent(int number) {
    const std::wstring name = L"COM" + std::to_wstring(number);
    wchar_t target[512];
    return QueryDosDeviceW(name.c_str(), target, 512) != 0;
}
