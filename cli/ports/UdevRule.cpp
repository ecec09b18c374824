/*
 * Builds the text of a udev rule for one USB board from the ids and strings sysfs gave for it, or
 * explains why none can be built. Values from the device are checked, never escaped: the ids must
 * be four hex digits and a serial number must be plain, or the rule carries only a refusal. Names
 * that go into the comment lines pass through Printable.
 */
#include "ports/UdevRule.h"

#include <algorithm>
#include <cctype>

namespace {

// Either case of hex digit passes, as isxdigit takes both.
bool IsUsbId(const std::string& id) {
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

// Letters, digits and - . _ : + only: nothing that udev would match as a pattern (* ? [ |),
// substitute (% $), end the string (" \) or split a link name (space, /).
bool IsPlainValue(const std::string& value) {
    return !value.empty() && value.size() <= 126 && value != "." && value != ".." &&
           std::all_of(value.begin(), value.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("-._:+").find(c) != std::string_view::npos;
           });
}

// For the comment lines only: printable ASCII, anything else shown as '?'.
std::string Printable(const std::string& text) {
    // Cut to 80 characters first, so a long value still shows as at most 80; where char is signed,
    // a byte from 0x80 up is negative and so caught by the c < 0x20 test.
    std::string shown = text.substr(0, 80);
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return c < 0x20 || c > 0x7E; }, '?');
    return shown;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

UdevRule MakeUdevRule(const UsbDetails& usb, const std::string& tty) {
    UdevRule rule;
    // The ids are checked before the serial number, so a board failing both is refused for its
    // ids.
    if (!IsUsbId(usb.vendorId) || !IsUsbId(usb.productId)) {
        rule.refusal = "its USB vendor and product ids cannot be read (vendor \"" +
                       Printable(usb.vendorId) + "\", product \"" + Printable(usb.productId) +
                       "\")";
        return rule;
    }
    // An empty serial number is no refusal: the rule then falls back to the ids.
    if (!usb.serialNumber.empty() && !IsPlainValue(usb.serialNumber)) {
        rule.refusal = "its serial number \"" + Printable(usb.serialNumber) +
                       "\" holds characters a udev rule cannot match literally (only letters, "
                       "digits and - . _ : + are taken)";
        return rule;
    }
    const bool hasSerial = !usb.serialNumber.empty();
    // Serial number "A1B2" gives 70-ostrum-A1B2.rules and /dev/ostrum-A1B2; no serial with ids
    // 1234 and 5678 gives 70-ostrum-1234-5678.rules and /dev/ostrum-1234-5678.
    const std::string id = hasSerial ? usb.serialNumber : usb.vendorId + "-" + usb.productId;
    rule.fileName = "70-ostrum-" + id + ".rules";
    rule.linkName = "ostrum-" + id;

    std::string match = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==" + Quoted(usb.vendorId) +
                        ", ATTRS{idProduct}==" + Quoted(usb.productId);
    if (hasSerial) {
        match += ", ATTRS{serial}==" + Quoted(usb.serialNumber);
    }
    // The product name only reaches the comment line, so it is shown filtered rather than refused;
    // the ids and serial number go in unfiltered because the checks above passed them.
    const std::string product = usb.product.empty() ? "no product name" : Printable(usb.product);
    rule.text = "# An Ostrum V2 board, written by ostrum-flash setup from the device at " +
                Printable(tty) + ":\n" + "# USB " + usb.vendorId + ":" + usb.productId + ", " +
                product + ", " +
                (hasSerial ? "serial number " + usb.serialNumber
                           : "no serial number (the rule takes every device with these ids)") +
                ".\n"
                "# The user at the desk and the dialout group may use it, ModemManager leaves "
                "it alone,\n"
                "# and /dev/" +
                rule.linkName + " names it.\n" + match +
                ", MODE=\"0660\", GROUP=\"dialout\", TAG+=\"uaccess\", "
                "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=" +
                Quoted(rule.linkName) + "\n";
    return rule;
}
