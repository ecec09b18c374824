// The command line: ostrum-flash [--port PORT] [--quiet] [--json] COMMAND ...
#pragma once

#include "FlashMethod.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

enum class Command { Program, Verify, Read, Info, Ports };

struct Options {
    Command command = Command::Info;
    std::optional<std::string> port; // as typed: COM<n>, a bare number, or a device path
    bool quiet = false;
    bool json = false;
    std::string file;                    // program, verify: the image; read: where to save
    std::optional<std::uint32_t> length; // read: bytes from address 0
    FlashMethod method = FlashMethod::Standard; // program, verify: --fast[=lockstep|pipelined]
};

struct ParsedCommandLine {
    std::optional<Options> options; // empty when there is nothing to run
    int exitCode = 0;               // then: 0 after --help or --version, 2 after a usage error
};

// Parses argv; prints help, the version or the usage error itself.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err);

const char* CommandName(Command command);
