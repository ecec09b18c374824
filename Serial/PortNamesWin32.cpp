// Port names on Windows: COM<n> is the system's own device, opened in the device namespace.
#include "Serial/PortNames.h"

#include <cctype>
#include <cstdlib>

namespace serial {

namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr unsigned kMostComNames = 256;

bool IsComName(std::string_view name) {
    if (name.size() < 4 || name.size() > 6)
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return false;
    }
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return name[3] != '0';
}

} // namespace

// Windows keeps no port directory of ours: the system names its ports itself.
std::filesystem::path PortDirectory() {
    const char* appData = std::getenv("LOCALAPPDATA");
    return std::filesystem::path(appData ? appData : ".") / "ostrum" / "ports";
}

// "COM7" opens as "\\.\COM7" (which COM10 and above need); anything else, "\\.\COM7"
// included, is the system's to interpret.
std::string ResolveDeviceName(std::string_view name) {
    if (IsComName(name))
        return "\\\\.\\" + std::string(name);
    return std::string(name);
}

bool CanBePortName(std::string_view name) {
    if (name.starts_with(kDeviceNamespace))
        return name.size() > kDeviceNamespace.size();
    return IsComName(name) && std::stoul(std::string(name.substr(3))) <= kMostComNames;
}

std::string PortNameForms() {
    return "COM1 to COM" + std::to_string(kMostComNames) + ", or a device name after \\\\.\\";
}

} // namespace serial
