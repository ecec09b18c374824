// The command line: ostrum-flash [--port PORT] [--quiet] [--json] COMMAND ...
#pragma once

#include "core/Options.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

struct ParsedCommandLine {
    std::optional<Options> options; // empty when there is nothing to run
    int exitCode = 0;               // then: 0 after --help or --version, 2 after a usage error
};

// Parses argv; prints help, the version or the usage error itself.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

// A command and the options it takes, as the parser defines them.
struct CommandDefinition {
    std::string name;                 // "" for the global options
    std::vector<std::string> options; // "--length", "--help", ...
};

// The global options, then every command with its own: the parser's own definition, for the
// test that the manual page and the shell completion name them all.
std::vector<CommandDefinition> CommandLineDefinition();
