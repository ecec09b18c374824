// Where the command line looks at the machine: sysfs, the device directory and udev's rules.
#pragma once

#include <filesystem>

struct SystemPaths {
    std::filesystem::path sysfs;     // /sys
    std::filesystem::path dev;       // /dev
    std::filesystem::path udevRules; // /etc/udev/rules.d, where an administrator's rules go
    bool isThisMachine = true;       // false when a test laid the folders out
};

// The machine's own folders, unless OSTRUM_SYSTEM_ROOT names a folder laid out like one
// (sys/, dev/, etc/udev/rules.d/ inside it). Tests set it to show the tool a machine of their
// making; nothing sets it otherwise, and sudo does not pass it on.
const SystemPaths& System();
