// A COM name is present on Linux when the device it resolves to (the port directory's entry, or
// the fixed table: COM1 is /dev/ttyACM0) exists as a terminal. A serial-core port's node exists
// whether or not a UART answers behind it (/dev/ttyS0 to ttyS3 on most machines); the kernel
// calls such a port "unknown" (type 0 in sysfs), and it is not marked.
#include "PortList.h"

#include "Serial/PortNames.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool SerialCorePortWithoutUart(const std::filesystem::path& device) {
    std::ifstream type("/sys/class/tty/" + device.filename().string() + "/type");
    int portType = -1;
    return type >> portType && portType == 0;
}

} // namespace

bool PortIsPresent(int number) {
    const std::filesystem::path device = serial::ResolveDeviceName("COM" + std::to_string(number));
    struct stat node {};
    if (stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return false;
    }
    // A link in the port directory names the device by its own path; sysfs knows the target.
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(device, error);
    return !SerialCorePortWithoutUart(error ? device : target);
}
