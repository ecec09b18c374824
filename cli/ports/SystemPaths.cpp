/*
 * Works out the folders once, at the first call, and keeps them for the rest of the process.
 */
#include "ports/SystemPaths.h"

#include <cstdlib>

namespace {

SystemPaths FromEnvironment() {
    const char* root = std::getenv("OSTRUM_SYSTEM_ROOT");
    // An unset or relative root keeps the machine's own folders.
    if (root == nullptr || *root != '/') {
        return {"/sys", "/dev", "/etc/udev/rules.d", true};
    }
    const std::filesystem::path base = root;
    return {base / "sys", base / "dev", base / "etc" / "udev" / "rules.d", false};
}

} // namespace

const SystemPaths& System() {
    static const SystemPaths paths = FromEnvironment();
    return paths;
}
