// setup: the udev rule that lets the user at the desk reach the board without root.
#pragma once

#include "core/CommandOutcome.h"
#include "core/Options.h"

#include <ostream>

// For the port given, or the only CDC-ACM device present: reads the board's USB ids from sysfs
// and makes its rule. As root (and without --print) installs it and has udev apply it; else
// prints it and the command that installs it, and writes nothing. The rule goes to out; what was
// done (or how to install it) and the --json summary are the outcome's own ending.
CommandOutcome RunSetup(const Options& options, std::ostream& out);
