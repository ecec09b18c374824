// A private port directory for the test program: COM<n> entries in it name the virtual boards
// (or nothing at all), as the virtual board program's own registration does.
#pragma once

#include <filesystem>

namespace apptest {

class PortDirectory {
public:
    static PortDirectory& Instance();
    ~PortDirectory();

    void Register(int comNumber, const std::filesystem::path& device);
    void Unregister(int comNumber);
    const std::filesystem::path& Path() const { return path; }

private:
    PortDirectory();
    std::filesystem::path path;
};

} // namespace apptest
