// A private temporary folder for one test, removed with everything in it: files to load or
// program, and an empty port directory for the COM names of this test (OSTRUM_PORT_DIR).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& Path() const { return root; }
    // A name in the folder, as UTF-8.
    std::filesystem::path Path(const std::string& name) const;
    std::filesystem::path Write(const std::string& name, const Bytes& bytes) const;
    static Bytes Read(const std::filesystem::path& file);

    std::filesystem::path PortDirectory() const { return root / "ports"; }
    // COM<number> names this device from now on.
    void MapCom(int number, const std::filesystem::path& device) const;

private:
    std::filesystem::path root;
};

} // namespace testsupport
