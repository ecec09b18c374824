// What sysfs tells about a tty: its kernel name, its driver and the USB device behind it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct UsbDetails {
    std::string vendorId; // four hex digits, as sysfs gives them
    std::string productId;
    std::string manufacturer; // empty when the device has none
    std::string product;
    std::string serialNumber;
};

// The kernel's name of the tty a device path leads to ("ttyACM0" for /dev/ttyACM0 or for a link
// to it such as /dev/ostrum-1234); empty when no tty in sysfs has that name (pseudo-terminals).
std::string TtyNameOf(const std::string& device);

// The kernel names of every tty in sysfs, sorted.
std::vector<std::string> TtyNames();

bool IsCdcAcmName(const std::string& tty);

// "cdc_acm", "serial8250", ...; empty when unknown.
std::string TtyDriver(const std::string& tty);

// The ids and strings of the USB device the tty belongs to (empty where sysfs has none); nothing
// for a tty that is not on USB.
std::optional<UsbDetails> TtyUsbDetails(const std::string& tty);

// A fixed serial port (ttyS*) whose node the kernel keeps although it found no UART there.
bool TtyIsEmptyUart(const std::string& tty);
