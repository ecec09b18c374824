/*
 * Finds serial ports by combining the COM-name directory of the serial library with the kernel's
 * view under /sys/class/tty. ListPorts tries every registered COM number plus COM1 to COM100,
 * resolves each name to a device and keeps the devices that are present, with driver and USB
 * details read from sysfs. FindBoardCandidates narrows that list to CDC-ACM devices and current
 * registrations, then adds ttyACM devices that no COM name reached, dropping duplicates by
 * canonical path. PortNameFromArgument and PortDisplayName turn user input into a COM name and a
 * name back into text.
 */
#include "PortDiscovery.h"

#include "Serial/PortNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// ListPorts tries COM1 to COM100 even without a registration, on top of any registered numbers.
constexpr int kTableComNumbers = 100;
const fs::path kSysfsTty = "/sys/class/tty";

// Reads the first line of a sysfs attribute and strips trailing whitespace such as the newline; a
// missing file yields an empty string.
std::string ReadSysfsLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// Errors end the listing quietly: a missing directory gives an empty list, and a failure partway
// keeps the names read so far.
std::vector<std::string> DirectoryNames(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

// Resolves symlinks so that two names for one device compare equal; if resolution fails, the name
// is used as given.
fs::path Canonical(const std::string& device) {
    std::error_code error;
    fs::path canonical = fs::canonical(device, error);
    return error ? fs::path(device) : canonical;
}

bool IsPseudoTerminal(const fs::path& canonical) {
    return canonical.parent_path() == "/dev/pts";
}

// The kernel's name of the tty ("ttyACM0"); empty for pseudo-terminals, which have no sysfs
// entry of their own.
std::string TtyName(const fs::path& canonical) {
    return IsPseudoTerminal(canonical) ? std::string() : canonical.filename().string();
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ttyS nodes count only when sysfs reports a type other than 0. An unreadable type file leaves the
// line empty, so such a node counts as absent.
bool DevicePresent(const std::string& device) {
    std::error_code error;
    if (!fs::exists(device, error)) {
        return false;
    }
    const std::string tty = TtyName(Canonical(device));
    if (StartsWith(tty, "ttyS")) {
        // Port type 0 is "unknown": the kernel keeps the node but found no UART.
        const std::string type = ReadSysfsLine(kSysfsTty / tty / "type");
        return !type.empty() && type != "0";
    }
    return true;
}

// The driver is the last component of the sysfs device/driver link; the result is empty when the
// link cannot be read.
std::string DriverOf(const fs::path& canonical) {
    if (IsPseudoTerminal(canonical)) {
        return "pseudo-terminal";
    }
    std::error_code error;
    fs::path driver = fs::read_symlink(kSysfsTty / TtyName(canonical) / "device" / "driver", error);
    return error ? std::string() : driver.filename().string();
}

std::optional<UsbDetails> UsbOf(const fs::path& canonical) {
    const std::string tty = TtyName(canonical);
    // Pseudo-terminals have no sysfs device, so they get no USB details.
    if (tty.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path node = fs::canonical(kSysfsTty / tty / "device", error);
    if (error) {
        return std::nullopt;
    }
    // The interface sits below the USB device that carries the ids; walk up to it.
    for (int depth = 0; depth < 8 && node.has_relative_path() && node != "/sys/devices"; ++depth) {
        if (fs::exists(node / "idVendor", error)) {
            return UsbDetails{ReadSysfsLine(node / "idVendor"), ReadSysfsLine(node / "idProduct"),
                              ReadSysfsLine(node / "manufacturer"), ReadSysfsLine(node / "product"),
                              ReadSysfsLine(node / "serial")};
        }
        node = node.parent_path();
    }
    return std::nullopt;
}

// Collects numbers from entries named COM followed only by digits, as in COM5. COM alone, COM0,
// COMx and numbers too large for int are skipped.
std::set<int> RegisteredNumbers() {
    std::set<int> numbers;
    for (const std::string& name : DirectoryNames(serial::PortDirectory())) {
        if (name.size() < 4 || !StartsWith(name, "COM") ||
            !std::all_of(name.begin() + 3, name.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            continue;
        }
        try {
            const int number = std::stoi(name.substr(3));
            if (number > 0) {
                numbers.insert(number);
            }
        } catch (const std::exception&) {
            // Too many digits to be a port.
        }
    }
    return numbers;
}

// A registration made after the device it names came into being. Pseudo-terminal numbers are
// reused, so an entry left behind by a board simulation that has ended may name someone's shell.
bool RegistrationIsCurrent(const std::string& comName, const std::string& device) {
    struct stat link {};
    struct stat target {};
    const fs::path entry = serial::PortDirectory() / comName;
    if (lstat(entry.c_str(), &link) != 0 || stat(device.c_str(), &target) != 0) {
        return false;
    }
    // Compares the link's modification time with the device's status-change time, seconds first
    // and then nanoseconds; equal times count as current.
    if (link.st_mtim.tv_sec != target.st_ctim.tv_sec) {
        return link.st_mtim.tv_sec > target.st_ctim.tv_sec;
    }
    return link.st_mtim.tv_nsec >= target.st_ctim.tv_nsec;
}

// Builds text such as USB ids and names, then the driver, then registered, joined by commas and
// leaving out empty parts.
std::string Describe(const std::string& driver, const std::optional<UsbDetails>& usb,
                     bool registered) {
    std::string text;
    if (usb) {
        text = "USB " + usb->vendorId + ":" + usb->productId;
        for (const std::string* part : {&usb->manufacturer, &usb->product}) {
            if (!part->empty()) {
                text += " " + *part;
            }
        }
    }
    if (!driver.empty()) {
        text += (text.empty() ? "" : ", ") + driver;
    }
    if (registered) {
        text += (text.empty() ? "" : ", ") + std::string("registered");
    }
    return text;
}

} // namespace

std::vector<PortEntry> ListPorts() {
    std::set<int> numbers = RegisteredNumbers();
    // Copied before the range is merged in, so each entry records whether its number was really
    // registered.
    const std::set<int> registered = numbers;
    // The set merges duplicates and keeps ascending order, so COM numbers are tried from lowest to
    // highest.
    for (int number = 1; number <= kTableComNumbers; ++number) {
        numbers.insert(number);
    }
    std::vector<PortEntry> ports;
    for (int number : numbers) {
        const std::string name = "COM" + std::to_string(number);
        const std::string device = serial::ResolveDeviceName(name);
        // Names whose device is missing are left out entirely.
        if (!DevicePresent(device)) {
            continue;
        }
        const fs::path canonical = Canonical(device);
        ports.push_back(
            {name, device, registered.count(number) > 0, DriverOf(canonical), UsbOf(canonical)});
    }
    return ports;
}

std::vector<BoardCandidate> FindBoardCandidates() {
    std::vector<BoardCandidate> candidates;
    std::set<fs::path> seen;
    auto add = [&](const std::string& name, const std::string& device, bool registered) {
        const fs::path canonical = Canonical(device);
        // insert fails for a canonical path already added, so a device reached through two names
        // is listed once, under the first.
        if (seen.insert(canonical).second) {
            candidates.push_back(
                {name, device, Describe(DriverOf(canonical), UsbOf(canonical), registered)});
        }
    };
    for (const PortEntry& port : ListPorts()) {
        const fs::path canonical = Canonical(port.device);
        // ttyACM devices always qualify. Other ports qualify only when registered, and a
        // registered pseudo-terminal only when its registration is newer than the device.
        const bool cdcAcm = StartsWith(TtyName(canonical), "ttyACM");
        const bool registered =
            port.registered &&
            (!IsPseudoTerminal(canonical) || RegistrationIsCurrent(port.comName, port.device));
        if (cdcAcm || registered) {
            add(port.comName, port.device, port.registered);
        }
    }
    // CDC-ACM devices beyond the reach of the COM table.
    std::error_code error;
    // Second pass: ttyACM devices that no COM name reached, named by their device path and marked
    // unregistered.
    for (const std::string& tty : DirectoryNames(kSysfsTty)) {
        const std::string device = "/dev/" + tty;
        if (StartsWith(tty, "ttyACM") && fs::exists(device, error)) {
            add(device, device, false);
        }
    }
    return candidates;
}

// An all-digit argument of up to seven digits becomes a COM name, so 5 gives COM5; anything else,
// such as a device path, passes through unchanged.
std::string PortNameFromArgument(const std::string& argument) {
    const bool number = !argument.empty() && argument.size() < 8 &&
                        std::all_of(argument.begin(), argument.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c));
                        });
    return number ? "COM" + argument : argument;
}

// Shows COM5 with its device in parentheses, or just the path when name and device are the same,
// as for ttyACM devices found by the scan.
std::string PortDisplayName(const std::string& name, const std::string& device) {
    return name == device ? device : name + " (" + device + ")";
}
