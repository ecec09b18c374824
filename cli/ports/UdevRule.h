// The udev rule that makes one board usable without root: what ostrum-flash setup writes.
#pragma once

#include "ports/SysfsTty.h"

#include <string>

struct UdevRule {
    std::string fileName; // "70-ostrum-<id>.rules": before 73-seat-late, which applies uaccess
    std::string linkName; // "ostrum-<id>": the board's stable name in /dev
    std::string text;     // the whole file
    std::string refusal;  // when not empty: why no rule can be made; the rest is empty
};

// The rule for the USB device behind tty: access for the user at the desk (uaccess) and the
// dialout group, ModemManager told to leave the port alone, and /dev/ostrum-<serial number>
// (/dev/ostrum-<vendor>-<product> for a board without one). The values come from the device,
// and the file is installed by root, so a value that udev would read as more than a literal
// string (quotes, backslashes, glob or substitution characters, spaces) is refused, not escaped.
UdevRule MakeUdevRule(const UsbDetails& usb, const std::string& tty);
