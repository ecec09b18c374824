// A machine of the test's making for ostrum-flash (OSTRUM_SYSTEM_ROOT): sysfs laid out as the
// kernel lays out a USB serial device, a device folder, and udev's rules folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

struct UsbSerialDevice {
    std::string tty = "ttyACM0";
    std::optional<std::string> vendorId = "1209"; // nothing: the attribute is missing
    std::optional<std::string> productId = "6f72";
    std::optional<std::string> serial = "OV2-00417";
    std::optional<std::string> product = "Ostrum V2 Bridge";
    std::string manufacturer = "Ostrum";
    std::string driver = "cdc_acm";
};

class SystemTree {
public:
    explicit SystemTree(const std::filesystem::path& root);

    // The device in sysfs, below a USB host controller and its root hub (which carry ids of
    // their own), and its node in dev/: a link to target, or an empty file without one.
    void AddUsbSerial(const UsbSerialDevice& device, int port, const std::string& target = "");
    // What udev makes of a board's rule: dev/<name> leading to dev/<tty>.
    void AddRuleLink(const std::string& name, const std::string& tty);
    // A tty that sysfs knows but that is not on USB (a pseudo-terminal's node stands in).
    void AddPlainTty(const std::string& tty, const std::string& target);

    std::string Dev(const std::string& name) const { return (root / "dev" / name).string(); }
    std::filesystem::path RulesDir() const { return root / "etc" / "udev" / "rules.d"; }

    const std::filesystem::path root;
};
