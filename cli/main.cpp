// ostrum-flash: loads an FPGA configuration into the Ostrum V2 board's flash from a terminal.
#include "commands/CommandLine.h"
#include "commands/CommandRunner.h"
#include "output/ClosedReader.h"

#include <iostream>

int main(int argc, char** argv) {
    KeepRunningPastAClosedReader();
    const ParsedCommandLine parsed = ParseCommandLine(argc, argv, std::cout, std::cerr);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    return RunCommandLine(*parsed.options, std::cout, std::cerr);
}
