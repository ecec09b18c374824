// setup: the udev rule that lets the user at the desk reach the board without root.
#pragma once

#include "core/Options.h"

#include <ostream>

// For the port given, or the only CDC-ACM device present: reads the board's USB ids from sysfs
// and makes its rule. As root (and without --print) installs it and has udev apply it; else
// prints it and the command that installs it, and writes nothing. Returns the exit code.
int RunSetup(const Options& options, std::ostream& out, std::ostream& err);
