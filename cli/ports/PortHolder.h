// Which program holds a serial port open, for the message that says the port is busy.
#pragma once

#include <optional>
#include <string>

struct PortHolder {
    int pid = 0;
    std::string name; // the program's name as the kernel keeps it ("ModemManager", "minicom")
};

// The first process (other than this one) with an open file on the device, found by reading
// /proc/<pid>/fd, the virtual board's own hold on its terminal aside; nothing when none can be
// seen (another user's processes are hidden from all but root).
std::optional<PortHolder> FindPortHolder(const std::string& device);

// ModemManager probes every new CDC-ACM device for a few seconds with AT commands.
bool IsModemManager(const PortHolder& holder);

// Who may open a device, as the file system says, for the message that says it may not be
// opened.
struct DeviceAccess {
    std::string owner;   // "root"
    std::string group;   // "dialout"
    std::string mode;    // "crw-rw----"
    bool groupMayUse = false; // the group may read and write it
};

// Nothing when the device cannot be looked at (or, on Windows, has no such owner and mode).
std::optional<DeviceAccess> FindDeviceAccess(const std::string& device);
