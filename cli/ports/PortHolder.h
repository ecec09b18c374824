// Which program holds a serial port open, for the message that says the port is busy.
#pragma once

#include <optional>
#include <string>

struct PortHolder {
    int pid = 0;
    std::string name; // the program's name as the kernel keeps it ("ModemManager", "minicom")
};

// The first process (other than this one) with an open file on the device, found by reading
// /proc/<pid>/fd; nothing when none can be seen (another user's processes are hidden from all
// but root).
std::optional<PortHolder> FindPortHolder(const std::string& device);

// ModemManager probes every new CDC-ACM device for a few seconds with AT commands.
bool IsModemManager(const PortHolder& holder);
