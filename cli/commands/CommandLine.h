// The command line: ostrum-flash [--port PORT] [--quiet] [--json] COMMAND ...
#pragma once

#include "core/Options.h"

#include <optional>
#include <ostream>

struct ParsedCommandLine {
    std::optional<Options> options; // empty when there is nothing to run
    int exitCode = 0;               // then: 0 after --help or --version, 2 after a usage error
};

// Parses argv; prints help, the version or the usage error itself.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);
