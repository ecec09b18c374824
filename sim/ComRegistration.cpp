/*
 * Registers a device under the name COM<n>: Register creates a symbolic link in the port directory
 * that points at the device path, and remembers the link and its target. Remove, which the
 * destructor also calls, deletes the link only while it still points at that target.
 */
#include "ComRegistration.h"

#include "Serial/PortNames.h"

#include <system_error>

namespace fs = std::filesystem;

namespace sim {

bool ComRegistration::Register(int number, const std::string& devicePath, std::string& error) {
    const fs::path directory = serial::PortDirectory();
    const std::string comName = "COM" + std::to_string(number);
    const fs::path link = directory / comName;
    std::error_code code;
    fs::create_directories(directory, code);
    if (code) {
        error = directory.string() + ": " + code.message();
        return false;
    }
    // symlink_status looks at the link itself rather than its target, so a link whose device has
    // gone is still seen.
    const fs::file_status status = fs::symlink_status(link, code);
    if (fs::exists(status)) {
        if (!fs::is_symlink(status)) {
            error = link.string() + " exists and is not a link; not replacing it";
            return false;
        }
        // exists follows the link, so true means its device is still present.
        if (fs::exists(link, code)) {
            error = comName + " is taken: " + link.string() + " leads to " +
                    fs::read_symlink(link, code).string();
            return false;
        }
        // Only a link whose target has gone reaches this point.
        fs::remove(link, code); // left over from a board that is gone
    }
    fs::create_symlink(devicePath, link, code);
    if (code) {
        error = link.string() + ": " + code.message();
        return false;
    }
    // These are stored only on success, so Remove does nothing after a failed Register.
    entry = link;
    name = comName;
    device = devicePath;
    return true;
}

void ComRegistration::Remove() {
    if (entry.empty()) {
        return;
    }
    std::error_code code;
    // The target is compared so that a link another board has put here since is left alone. The
    // entry is cleared in either case, so a second Remove does nothing.
    if (fs::read_symlink(entry, code) == device) {
        fs::remove(entry, code);
    }
    entry.clear();
}

} // namespace sim
