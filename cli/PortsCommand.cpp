// ports: the COM names that lead to devices on this machine.
#include "Commands.h"
#include "JsonSummary.h"
#include "Serial/PortNames.h"

#include <iomanip>

namespace {

// Joins the non-empty parts with commas: USB ids and names, the driver, registered, and the board
// link from its udev rule when one is set.
std::string Details(const PortEntry& port) {
    std::string text;
    auto append = [&text](const std::string& part) {
        if (!part.empty()) {
            text += (text.empty() ? "" : ", ") + part;
        }
    };
    if (port.usb) {
        std::string usb = "USB " + port.usb->vendorId + ":" + port.usb->productId;
        for (const std::string* name : {&port.usb->manufacturer, &port.usb->product}) {
            if (!name->empty()) {
                usb += " " + *name;
            }
        }
        append(usb);
    }
    append(port.driver);
    if (port.registered) {
        append("registered");
    }
    if (!port.ruleLink.empty()) {
        append("the board " + port.ruleLink + " (its udev rule)");
    }
    return text;
}

} // namespace

// With JSON, only the summary is written. Otherwise each port gets one line, padded into columns,
// followed by the hint on where registrations live, which is printed even when no port was found.
// The return is 0 in every case, so an empty list is not an error.
int RunPorts(const Options& options, std::ostream& out) {
    const std::vector<PortEntry> ports = ListPorts();
    if (options.json) {
        out << PortsSummary(ports).dump() << std::endl;
        return 0;
    }
    if (ports.empty()) {
        out << "No COM name leads to a device on this machine.\n";
    }
    for (const PortEntry& port : ports) {
        out << std::left << std::setw(7) << port.comName << " " << std::setw(16) << port.device
            << " " << Details(port) << '\n';
    }
    out << "Registered names live in " << serial::PortDirectory().string()
        << " (ln -s /dev/ttyACM0 COM5 there maps COM5)." << std::endl;
    return 0;
}
