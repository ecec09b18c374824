/*
 * Builds a machine on disk under a given root for the command to read in place of the real one:
 * the constructor lays down sys/class/tty, dev, the udev rules folder and a root hub with ids and
 * a serial of its own, and each Add call then hangs one tty below it. A USB device is written as
 * the kernel shows it: a device folder 1-<port> holding the id attributes, an interface folder
 * 1-<port>:1.0 with a driver link, and a tty folder whose device link climbs back to the
 * interface, with sys/class/tty/<tty> leading down to it. Every link is relative, so the tree
 * works wherever root is. Reusing a port or a tty name throws from create_symlink, since the links
 * already exist.
 */
#include "SystemTree.h"

#include <fstream>

namespace fs = std::filesystem;

namespace {

void WriteAttribute(const fs::path& path, const std::string& value) {
    // Each value is written with a trailing newline, as sysfs shows attribute values.
    std::ofstream(path) << value << '\n';
}

void MakeNode(const fs::path& node, const std::string& target) {
    // With no target the dev node is an empty regular file; with one it is a link to that path.
    if (target.empty()) {
        std::ofstream{node};
    } else {
        fs::create_symlink(target, node);
    }
}

} // namespace

SystemTree::SystemTree(const fs::path& root) : root(root) {
    fs::create_directories(root / "sys" / "class" / "tty");
    fs::create_directories(root / "dev");
    // The rules folder exists from the start, so listing it never fails, even before anything is
    // installed.
    fs::create_directories(RulesDir());
    // The host controller's root hub has ids and a serial attribute of its own ("0000:00:14.0"):
    // a rule must take the board's, not the hub's.
    const fs::path hub = root / "sys/devices/pci0000:00/0000:00:14.0/usb1";
    fs::create_directories(hub);
    WriteAttribute(hub / "idVendor", "1d6b");
    WriteAttribute(hub / "idProduct", "0002");
    WriteAttribute(hub / "serial", "0000:00:14.0");
    WriteAttribute(hub / "product", "xHCI Host Controller");
}

void SystemTree::AddUsbSerial(const UsbSerialDevice& device, int port, const std::string& target) {
    const std::string usbName = "1-" + std::to_string(port);
    const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usbName;
    const fs::path interface = usb / (usbName + ":1.0");
    const fs::path tty = interface / "tty" / device.tty;
    fs::create_directories(tty);
    const std::pair<const char*, const std::optional<std::string>*> attributes[] = {
        {"idVendor", &device.vendorId},
        {"idProduct", &device.productId},
        {"serial", &device.serial},
        {"product", &device.product}};
    for (const auto& [name, value] : attributes) {
        // An empty optional leaves its attribute file out entirely, which is how tests give a
        // device unreadable ids or no serial number.
        if (*value) {
            WriteAttribute(usb / name, **value);
        }
    }
    WriteAttribute(usb / "manufacturer", device.manufacturer);
    WriteAttribute(interface / "bInterfaceNumber", "00");
    fs::create_directories(root / "sys/bus/usb/drivers" / device.driver);
    // From the interface folder, six ".." steps climb through 1-N, usb1, the controller,
    // pci0000:00 and devices to sys, and then descend into bus/usb/drivers/<driver>.
    fs::create_symlink("../../../../../../bus/usb/drivers/" + device.driver, interface / "driver");
    WriteAttribute(tty / "dev", "166:0");
    // From tty/<tty>, three ".." steps reach the device folder 1-N, so this link resolves to the
    // interface folder beside tty.
    fs::create_symlink("../../../" + usbName + ":1.0", tty / "device");
    // From sys/class/tty, two ".." steps reach sys, and the rest of the path leads down to the tty
    // folder made above.
    fs::create_symlink("../../devices/pci0000:00/0000:00:14.0/usb1/" + usbName + "/" + usbName +
                           ":1.0/tty/" + device.tty,
                       root / "sys/class/tty" / device.tty);
    MakeNode(root / "dev" / device.tty, target);
}

void SystemTree::AddRuleLink(const std::string& name, const std::string& tty) {
    // The target is a bare tty name, so the link resolves inside dev/, next to the link itself.
    fs::create_symlink(tty, root / "dev" / name); // udev's links are relative
}

void SystemTree::AddPlainTty(const std::string& tty, const std::string& target) {
    const fs::path node = root / "sys/devices/virtual/tty" / tty;
    fs::create_directories(node);
    // The same two-step climb as for a USB tty, but into devices/virtual, where no folder above
    // carries USB ids.
    fs::create_symlink("../../devices/virtual/tty/" + tty, root / "sys/class/tty" / tty);
    MakeNode(root / "dev" / tty, target);
}
