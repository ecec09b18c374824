// On Windows no program can see which other one holds a COM port: the busy message names none.
#include "ports/PortHolder.h"

std::optional<PortHolder> FindPortHolder(const std::string& /*device*/) {
    return std::nullopt;
}

bool IsModemManager(const PortHolder& /*holder*/) {
    return false;
}
