// Registers the virtual board as COM<n> in the serial port class's port directory, so the
// window and the command line can choose it by number, and takes the name back at the end.
#pragma once

#include <filesystem>
#include <string>

namespace sim {

class ComRegistration {
public:
    ComRegistration() = default;
    ~ComRegistration() { Remove(); }
    ComRegistration(const ComRegistration&) = delete;
    ComRegistration& operator=(const ComRegistration&) = delete;

    // Links COM<number> to the device. Refuses a name that leads to a device that still
    // exists (another board has it); a link to a vanished device is left over and replaced.
    bool Register(int number, const std::string& devicePath, std::string& error);
    // Removes the link if it is still ours.
    void Remove();

    std::string Name() const { return name; }

private:
    std::filesystem::path entry;
    std::string name;
    std::string device;
};

} // namespace sim
