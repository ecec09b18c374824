/*
 * Finds out, for messages about a port that cannot be used, who has a device open and who may open
 * it. FindPortHolder walks /proc and counts each process's descriptors whose stat matches the
 * device's device and inode numbers. It excuses the one descriptor of a process that also holds
 * the matching pseudo-terminal master, which is the virtual board. FindDeviceAccess turns the
 * device's stat into owner and group names and an ls-style mode string. Only processes whose fd
 * directories are readable are seen.
 */
#include "ports/PortHolder.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Identity by device and inode numbers, so different paths to one node match.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How many of the process's open files are on the device.
int FilesOpenOn(const fs::path& process, const struct stat& device) {
    int files = 0;
    std::error_code error;
    // An unreadable fd directory sets the error and gives a count of zero.
    for (fs::directory_iterator it(process / "fd", error), end; !error && it != end;
         it.increment(error)) {
        struct stat target {};
        if (::stat(it->path().c_str(), &target) == 0 && SameFile(target, device)) {
            ++files;
        }
    }
    return files;
}

// Whether the process holds the master of the pseudo-terminal whose slave is the device: the
// virtual board, which keeps one file of its own open on the slave. Unix98 slaves have majors
// 136 to 143.
bool ServesTerminal(const fs::path& process, const struct stat& device) {
    const unsigned deviceMajor = major(device.st_rdev);
    if (deviceMajor < 136 || deviceMajor > 143) {
        return false;
    }
    // The pty index from major and minor: major 136, minor 3 gives 3, and major 137, minor 5 gives
    // 261.
    const unsigned index = (deviceMajor - 136) * 256 + minor(device.st_rdev);
    std::error_code error;
    for (fs::directory_iterator it(process / "fd", error), end; !error && it != end;
         it.increment(error)) {
        const fs::path target = fs::read_symlink(it->path(), error);
        // The error is cleared because the loop condition tests it; otherwise one unreadable link
        // would end the scan of every later descriptor.
        if (error || target.filename() != "ptmx") {
            error.clear();
            continue;
        }
        std::ifstream info(process / "fdinfo" / it->path().filename());
        // Reads word by word until the "tty-index:" label, then compares the number after it.
        for (std::string field; info >> field;) {
            unsigned served = 0;
            if (field == "tty-index:" && info >> served && served == index) {
                return true;
            }
        }
    }
    return false;
}

// Gives an empty name when comm cannot be read.
std::string ProcessName(const fs::path& process) {
    std::ifstream in(process / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

// A missing node or one that is not a character device gives nothing. The first matching process
// in /proc's listing order is returned.
std::optional<PortHolder> FindPortHolder(const std::string& device) {
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return std::nullopt;
    }
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        // Skips this process and non-numeric entries such as self.
        if (pid == self || pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) {
            continue;
        }
        // The board's own file on its terminal does not make the port busy; a second one does.
        const int files = FilesOpenOn(it->path(), node);
        // Exactly one file plus the terminal master is the board itself; a second file, or one
        // file without the master, makes the process the holder.
        if (files == 0 || (files == 1 && ServesTerminal(it->path(), node))) {
            continue;
        }
        return PortHolder{std::stoi(pid), ProcessName(it->path())};
    }
    return std::nullopt;
}

bool IsModemManager(const PortHolder& holder) {
    return holder.name == "ModemManager";
}

// Unlike FindPortHolder, this accepts any file type. The mode's first letter distinguishes only
// character devices, directories and everything else.
std::optional<DeviceAccess> FindDeviceAccess(const std::string& device) {
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0) {
        return std::nullopt;
    }
    DeviceAccess access;
    const passwd* owner = getpwuid(node.st_uid);
    access.owner = owner ? owner->pw_name : "user " + std::to_string(node.st_uid);
    const group* members = getgrgid(node.st_gid);
    access.group = members ? members->gr_name : std::to_string(node.st_gid);
    access.mode = S_ISCHR(node.st_mode) ? "c" : S_ISDIR(node.st_mode) ? "d" : "-";
    constexpr std::pair<mode_t, char> kBits[] = {{S_IRUSR, 'r'}, {S_IWUSR, 'w'}, {S_IXUSR, 'x'},
                                                 {S_IRGRP, 'r'}, {S_IWGRP, 'w'}, {S_IXGRP, 'x'},
                                                 {S_IROTH, 'r'}, {S_IWOTH, 'w'}, {S_IXOTH, 'x'}};
    for (const auto& [bit, letter] : kBits) {
        access.mode += (node.st_mode & bit) ? letter : '-';
    }
    // Needs both group read and write: 0660 gives true, 0640 gives false.
    access.groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return access;
}
