// COM port names on Linux: the port directory first, then the fixed table.
#include "Serial/PortNames.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace serial {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeviceNamespace = "\\\\.\\";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// n for "COM<n>" (any letter case, no leading zero), else 0.
unsigned ComNumber(std::string_view name) {
    if (name.size() < 4 || name.size() > 12)
        return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((name[i] & ~0x20) != "COM"[i])
            return 0;
    }
    if (name[3] == '0')
        return 0;
    unsigned number = 0;
    for (char c : name.substr(3)) {
        if (!IsDigit(c))
            return 0;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

// The board's bridge is a CDC-ACM device, so the first board is COM1.
std::string FixedDevice(unsigned number) {
    if (number >= 1 && number <= 16)
        return "/dev/ttyACM" + std::to_string(number - 1);
    if (number >= 17 && number <= 32)
        return "/dev/ttyUSB" + std::to_string(number - 17);
    if (number >= 33 && number <= 100)
        return "/dev/ttyS" + std::to_string(number - 33);
    return {};
}

fs::path HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
        return user->pw_dir;
    return {};
}

// What the directory's entry for a port names, or nothing when it has no entry.
std::string DirectoryEntry(unsigned number) {
    const fs::path entry = PortDirectory() / ("COM" + std::to_string(number));
    std::error_code error;
    if (fs::is_symlink(entry, error)) {
        const fs::path target = fs::read_symlink(entry, error);
        if (error)
            return entry.string();
        return (target.is_absolute() ? target : entry.parent_path() / target)
            .lexically_normal()
            .string();
    }
    if (fs::exists(entry, error))
        return entry.string();
    return {};
}

// The numbers the fixed table gives COM names, and the most the port directory may add.
constexpr unsigned kFixedComNames = 100;
constexpr unsigned kMostComNames = 256;

} // namespace

fs::path PortDirectory() {
    if (const char* directory = std::getenv("OSTRUM_PORT_DIR"); directory && *directory)
        return directory;
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return fs::path(config) / "ostrum" / "ports";
    return HomeDirectory() / ".config" / "ostrum" / "ports";
}

std::string ResolveDeviceName(std::string_view name) {
    if (name.starts_with(kDeviceNamespace))
        name.remove_prefix(kDeviceNamespace.size());
    if (name.starts_with('/'))
        return std::string(name);
    const unsigned number = ComNumber(name);
    if (number == 0)
        return std::string(name);
    if (std::string mapped = DirectoryEntry(number); !mapped.empty())
        return mapped;
    if (std::string fixed = FixedDevice(number); !fixed.empty())
        return fixed;
    return std::string(name);
}

bool CanBePortName(std::string_view name) {
    if (name.starts_with(kDeviceNamespace))
        name.remove_prefix(kDeviceNamespace.size());
    if (name.starts_with('/'))
        return true;
    const unsigned number = ComNumber(name);
    return (number >= 1 && number <= kFixedComNames) ||
           (number > kFixedComNames && number <= kMostComNames && !DirectoryEntry(number).empty());
}

std::string PortNameForms() {
    return "a device path (/dev/ttyACM0), COM1 to COM" + std::to_string(kFixedComNames) +
           " (up to COM" + std::to_string(kMostComNames) + " when the port directory maps it)";
}

} // namespace serial
