// On Windows no program can see which other one holds a COM port: the busy message names none;
// nor has a COM port an owner, a group and a mode.
#include "ports/PortHolder.h"

std::optional<PortHolder> FindPortHolder(const std::string& /*device*/) {
    return std::nullopt;
}

bool IsModemManager(const PortHolder& /*holder*/) {
    return false;
}

std::optional<DeviceAccess> FindDeviceAccess(const std::string& /*device*/) {
    return std::nullopt;
}
