#include "ports/PortHolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool HoldsOpen(const fs::path& process, const struct stat& device) {
    std::error_code error;
    for (fs::directory_iterator it(process / "fd", error), end; !error && it != end;
         it.increment(error)) {
        struct stat target {};
        if (::stat(it->path().c_str(), &target) == 0 && SameFile(target, device)) {
            return true;
        }
    }
    return false;
}

std::string ProcessName(const fs::path& process) {
    std::ifstream in(process / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

std::optional<PortHolder> FindPortHolder(const std::string& device) {
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return std::nullopt;
    }
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid == self || pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front())) ||
            !HoldsOpen(it->path(), node)) {
            continue;
        }
        return PortHolder{std::stoi(pid), ProcessName(it->path())};
    }
    return std::nullopt;
}

bool IsModemManager(const PortHolder& holder) {
    return holder.name == "ModemManager";
}
