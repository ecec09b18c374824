/*
 * Works out which serial devices on a Linux machine COM names lead to, and which of them may be
 * the board. ListPorts probes COM1 to COM100 and every COM name registered in the port directory,
 * keeps those whose device is present, and adds sysfs driver and USB details and any udev rule
 * link that leads to the same device. FindBoardCandidates narrows that list to CDC-ACM devices and
 * current registrations, then adds CDC-ACM ttys that no COM name reaches. FindBoardsNamedByRule
 * builds its boards from the rule links alone. Each call rescans /dev, sysfs and the port
 * directory, and nothing is cached between calls.
 */
#include "ports/PortDiscovery.h"

#include "Serial/PortNames.h"
#include "ports/SystemPaths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace {

// Numbers probed even when nothing is registered for them.
constexpr int kTableComNumbers = 100;

// Any error ends the listing quietly, and a missing directory gives an empty list. Sorting keeps
// the order the same from run to run.
std::vector<std::string> DirectoryNames(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Expects an already canonical path; the comparison is exact on the parent directory.
bool IsPseudoTerminal(const fs::path& canonical) {
    return canonical.parent_path() == "/dev/pts";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A tty that the sysfs side reports as an empty UART counts as absent even though its node exists.
bool DevicePresent(const std::string& device) {
    std::error_code error;
    return fs::exists(device, error) && !TtyIsEmptyUart(TtyNameOf(device));
}

// Pseudo-terminals have no sysfs tty name, so they are labelled from their canonical path instead.
std::string DriverOf(const std::string& device) {
    const std::string tty = TtyNameOf(device);
    if (tty.empty() && IsPseudoTerminal(CanonicalDevice(device))) {
        return "pseudo-terminal";
    }
    return TtyDriver(tty);
}

// For example, "COM12" gives 12, while "COM" (too short), "COMx" and "COM0" are skipped. A digit
// run too long for int makes stoi throw, which is caught below.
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
    // lstat reads the directory entry itself, not the device it points to. Seconds are compared
    // first and nanoseconds only on a tie, and equal times count as current: link mtime 100.5 s
    // against device ctime 100.2 s is current. If either stat fails, the registration is not
    // current.
    struct stat link {};
    struct stat target {};
    const fs::path entry = serial::PortDirectory() / comName;
    if (lstat(entry.c_str(), &link) != 0 || stat(device.c_str(), &target) != 0) {
        return false;
    }
    if (link.st_mtim.tv_sec != target.st_ctim.tv_sec) {
        return link.st_mtim.tv_sec > target.st_ctim.tv_sec;
    }
    return link.st_mtim.tv_nsec >= target.st_ctim.tv_nsec;
}

// unknownUsb marks every USB device here; FindBoardsNamedByRule clears it for the boards a rule
// names.
BoardCandidate Candidate(const std::string& name, const std::string& device, bool registered) {
    const PortEntry port{
        name, device, registered, DriverOf(device), TtyUsbDetails(TtyNameOf(device)), ""};
    BoardCandidate candidate{name, device, PortDetails(port)};
    candidate.unknownUsb = port.usb.has_value();
    return candidate;
}

// The links udev made from the boards' rules (/dev/ostrum-*), by the device they lead to.
std::map<fs::path, std::string> RuleLinks() {
    std::map<fs::path, std::string> links;
    std::error_code error;
    for (const std::string& name : DirectoryNames(System().dev)) {
        const fs::path link = System().dev / name;
        if (StartsWith(name, kRuleLinkPrefix) && fs::is_symlink(link, error) &&
            fs::exists(link, error)) {
            links.emplace(CanonicalDevice(link.string()), link.string());
        }
    }
    return links;
}

} // namespace

// registered is copied before 1 to 100 are filled in, so it holds only directory entries. The set
// yields ascending numbers without duplicates: a registration for COM150 adds 150 after the table.
std::vector<PortEntry> ListPorts() {
    const std::map<fs::path, std::string> ruleLinks = RuleLinks();
    std::set<int> numbers = RegisteredNumbers();
    const std::set<int> registered = numbers;
    for (int number = 1; number <= kTableComNumbers; ++number) {
        numbers.insert(number);
    }
    std::vector<PortEntry> ports;
    for (int number : numbers) {
        const std::string name = "COM" + std::to_string(number);
        const std::string device = serial::ResolveDeviceName(name);
        if (!DevicePresent(device)) {
            continue;
        }
        const auto ruleLink = ruleLinks.find(CanonicalDevice(device));
        ports.push_back({name, device, registered.count(number) > 0, DriverOf(device),
                         TtyUsbDetails(TtyNameOf(device)),
                         ruleLink == ruleLinks.end() ? std::string() : ruleLink->second});
    }
    return ports;
}

// add keeps only the first name seen for each canonical device. COM names are walked before bare
// tty paths, so /dev/ttyACM0 reached through COM5 appears once, as COM5.
std::vector<BoardCandidate> FindBoardCandidates() {
    std::vector<BoardCandidate> candidates;
    std::set<fs::path> seen;
    auto add = [&](const std::string& name, const std::string& device, bool registered) {
        if (seen.insert(CanonicalDevice(device)).second) {
            candidates.push_back(Candidate(name, device, registered));
        }
    };
    for (const PortEntry& port : ListPorts()) {
        const fs::path canonical = CanonicalDevice(port.device);
        const bool cdcAcm = IsCdcAcmName(TtyNameOf(port.device));
        // A registered pseudo-terminal qualifies only when its registration is current, but the
        // candidate still records the raw registered flag.
        const bool registered =
            port.registered &&
            (!IsPseudoTerminal(canonical) || RegistrationIsCurrent(port.comName, port.device));
        if (cdcAcm || registered) {
            add(port.comName, port.device, port.registered);
        }
    }
    // CDC-ACM devices beyond the reach of the COM table.
    std::error_code error;
    // Here the name is the device path, because no COM name leads to these devices.
    for (const std::string& tty : TtyNames()) {
        const std::string device = (System().dev / tty).string();
        if (IsCdcAcmName(tty) && fs::exists(device, error)) {
            add(device, device, false);
        }
    }
    return candidates;
}

// Each board keeps the link path as its name. Its device becomes /dev/<tty> when the link's tty is
// known and otherwise stays the link. The description names the first COM port whose rule link
// matches.
std::vector<BoardCandidate> FindBoardsNamedByRule() {
    std::vector<BoardCandidate> boards;
    const std::vector<PortEntry> ports = ListPorts();
    for (const auto& [canonical, link] : RuleLinks()) {
        BoardCandidate board = Candidate(link, link, false);
        if (const std::string tty = TtyNameOf(link); !tty.empty()) {
            board.device = (System().dev / tty).string();
        }
        board.description +=
            (board.description.empty() ? "" : ", ") + std::string("named by its udev rule");
        for (const PortEntry& port : ports) {
            if (port.ruleLink == link) {
                board.description += ", " + port.comName + " in the window";
                break;
            }
        }
        board.namedByRule = true;
        board.unknownUsb = false;
        boards.push_back(board);
    }
    // By the names the rules give, not by whichever tty each board happened to get.
    std::sort(boards.begin(), boards.end(),
              [](const BoardCandidate& a, const BoardCandidate& b) { return a.name < b.name; });
    return boards;
}

// ("COM7", "/dev/ttyACM6") gives "COM7 (/dev/ttyACM6)"; a bare tty candidate, whose name is its
// path, gives just the path.
std::string PortDisplayName(const std::string& name, const std::string& device) {
    return name == device ? device : name + " (" + device + ")";
}

// The port directory is read at call time, so the message names the directory currently in use.
std::string NoBoardsPresentText() {
    return "no board is named by a udev rule, no CDC-ACM device (/dev/ttyACM*) is present and no "
           "COM name is registered in " +
           serial::PortDirectory().string();
}

std::string NoPortsLine() {
    return "No COM name leads to a device on this machine.";
}

std::string PortsNote() {
    return "Registered names live in " + serial::PortDirectory().string() +
           " (ln -s /dev/ttyACM0 COM5 there maps COM5).";
}

std::string PortHelp() {
    return "PORT is COM<n>, a bare number n (COM<n>) or a device path such as /dev/ttyACM0. "
           "Without\n--port or --all the port the variable OSTRUM_PORT names is used; without "
           "that either,\nthe board that its udev rule names /dev/ostrum-* (ostrum-flash setup) "
           "is used; with\nno such rule, the one board-like port present: a single CDC-ACM "
           "device (/dev/ttyACM*) or\na single COM name registered in the port directory (see "
           "`ostrum-flash ports`).\n";
}

std::string AllBoardsHelp() {
    return "every board present: those a udev rule names, else every CDC-ACM device (program, "
           "verify, read, erase, info, watch)";
}

std::string SetupHelp() {
    return "write the udev rule that gives the user at the desk the board at PORT (or the only "
           "CDC-ACM device): printed, or installed when run as root";
}
