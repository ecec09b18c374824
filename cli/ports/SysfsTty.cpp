#include "ports/SysfsTty.h"

#include "ports/SystemPaths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

fs::path TtyClass() {
    return System().sysfs / "class" / "tty";
}

std::string ReadSysfsLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

bool KnownTty(const std::string& name) {
    std::error_code error;
    return !name.empty() && name != "." && name != ".." && fs::exists(TtyClass() / name, error);
}

} // namespace

std::string TtyNameOf(const std::string& device) {
    // Follow the links one at a time: udev's names (/dev/ostrum-*, /dev/serial/by-id/*) lead to
    // the kernel's name, which is the one sysfs knows.
    fs::path path = device;
    std::error_code error;
    for (int hop = 0; hop < 16 && !path.empty(); ++hop) {
        if (KnownTty(path.filename().string())) {
            return path.filename().string();
        }
        if (!fs::is_symlink(path, error)) {
            break;
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
    }
    return {};
}

std::vector<std::string> TtyNames() {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(TtyClass(), error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsCdcAcmName(const std::string& tty) {
    return tty.rfind("ttyACM", 0) == 0;
}

std::string TtyDriver(const std::string& tty) {
    if (tty.empty()) {
        return {};
    }
    std::error_code error;
    const fs::path driver = fs::read_symlink(TtyClass() / tty / "device" / "driver", error);
    return error ? std::string() : driver.filename().string();
}

std::optional<UsbDetails> TtyUsbDetails(const std::string& tty) {
    if (tty.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path node = fs::canonical(TtyClass() / tty / "device", error);
    if (error) {
        return std::nullopt;
    }
    // The tty hangs below a USB interface (directly for CDC-ACM, one level further down for a
    // USB serial converter's port), and the interface below the USB device that carries the ids.
    // Only that device is read: the hubs and the host controller above it have ids of their own.
    const fs::path top = fs::weakly_canonical(System().sysfs / "devices", error);
    for (int depth = 0; depth < 4 && node.has_relative_path() && node != top; ++depth) {
        if (fs::exists(node / "bInterfaceNumber", error)) {
            const fs::path usb = node.parent_path();
            return UsbDetails{ReadSysfsLine(usb / "idVendor"), ReadSysfsLine(usb / "idProduct"),
                              ReadSysfsLine(usb / "manufacturer"), ReadSysfsLine(usb / "product"),
                              ReadSysfsLine(usb / "serial")};
        }
        node = node.parent_path();
    }
    return std::nullopt;
}

bool TtyIsEmptyUart(const std::string& tty) {
    if (tty.rfind("ttyS", 0) != 0) {
        return false;
    }
    // Port type 0 is "unknown": the kernel keeps the node but found no UART.
    const std::string type = ReadSysfsLine(TtyClass() / tty / "type");
    return type.empty() || type == "0";
}
