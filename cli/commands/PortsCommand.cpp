// ports: the COM names that lead to devices on this machine.
#include "commands/Commands.h"
#include "output/JsonSummary.h"
#include "ports/PortDiscovery.h"

#include <iomanip>

// The JSON summary is built before the json check, so it is the command's own ending in both
// modes; text output adds one padded line per port, or a line saying there are none.
CommandOutcome RunPorts(const OutputOptions& output, std::ostream& out) {
    const std::vector<PortEntry> ports = ListPorts();
    CommandOutcome outcome;
    outcome.ownEnding = OwnEnding{"", PortsSummary(ports).dump()};
    if (output.json) {
        return outcome;
    }
    if (ports.empty()) {
        out << NoPortsLine() << '\n';
    }
    for (const PortEntry& port : ports) {
        // std::left stays set on the stream, so both padded fields are left-aligned; names longer
        // than the widths are not cut.
        out << std::left << std::setw(7) << port.comName << " " << std::setw(16) << port.device
            << " " << PortDetails(port) << '\n';
    }
    if (const std::string note = PortsNote(); !note.empty()) {
        out << note << '\n';
    }
    out.flush();
    return outcome;
}
