// ostrum-flash: loads an FPGA configuration into the Ostrum V2 board's flash from a terminal.
#include "commands/CommandLine.h"
#include "commands/CommandRunner.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    // A reader that stops early (ostrum-flash program x.bin | head -3) must not end a run
    // halfway through the flash; the lines it no longer wants are simply lost.
    std::signal(SIGPIPE, SIG_IGN);
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv, std::cout, std::cerr);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    return RunCommandLine(*parsed.options, std::cout, std::cerr);
}
