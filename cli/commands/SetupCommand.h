// setup: the udev rule that lets the user at the desk reach the board without root.
#pragma once

#include "Serial/NetworkPortName.h"
#include "core/CommandOutcome.h"
#include "core/Options.h"

#include <ostream>
#include <string>

// Why setup cannot make a rule for port (--port or OSTRUM_PORT), or nothing: a network name
// names a board behind a server, whose rule belongs on the machine the board hangs off.
inline std::string SetupPortProblem(const std::string& port) {
    if (!serial::LooksLikeNetworkPortName(port)) {
        return "";
    }
    return "setup writes a udev rule for a board on this machine's USB; " + port +
           " is a board behind a server: run setup on the machine the board hangs off";
}

// For the port given, or the only CDC-ACM device present: reads the board's USB ids from sysfs
// and makes its rule. As root (and without --print) installs it and has udev apply it; else
// prints it and the command that installs it, and writes nothing. The rule goes to out; what was
// done (or how to install it) and the --json summary are the outcome's own ending.
CommandOutcome RunSetup(const Options& options, std::ostream& out);
