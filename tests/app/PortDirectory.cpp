/*
 * Keeps one temporary directory per process whose COM<n> entries are symbolic links to devices,
 * and exports its path as OSTRUM_PORT_DIR for the program under test. The first Instance call
 * creates it, and the static's destruction at exit removes it with its links.
 */
#include "PortDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace apptest {

PortDirectory& PortDirectory::Instance() {
    static PortDirectory directory;
    return directory;
}

PortDirectory::PortDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrum-app-ports-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a port directory");
    }
    path = pattern;
    setenv("OSTRUM_PORT_DIR", path.c_str(), 1);
}

PortDirectory::~PortDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void PortDirectory::Register(int comNumber, const std::filesystem::path& device) {
    // Removing first lets a number be pointed elsewhere, because create_symlink throws when the
    // name already exists.
    Unregister(comNumber);
    std::filesystem::create_symlink(device, path / ("COM" + std::to_string(comNumber)));
}

void PortDirectory::Unregister(int comNumber) {
    std::error_code ignored;
    std::filesystem::remove(path / ("COM" + std::to_string(comNumber)), ignored);
}

} // namespace apptest
