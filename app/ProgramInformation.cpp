/*
 * Answers --help (or -h) and --version with the text to print, comparing every argument after the
 * program name for an exact match; the window is not involved.
 */
#include "ProgramInformation.h"

#include "OstrumVersion.h"

#include <string_view>

namespace {

constexpr const char* kHelp =
    "Usage: ostrum-config [--help | --version]\n"
    "\n"
    "Opens the Ostrum V2 FPGA Configuration Tool: a window that loads an FPGA configuration\n"
    "into the SPI flash of the Ostrum V2 (XC3S series) board, verifies it and restarts the FPGA.\n"
    "Choose the board's port (COM1 to COM100), choose the file with Open File, press Program.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "From a terminal or a script, ostrum-flash does the same job, with an exit status per run\n"
    "(ostrum-flash --help). The manual page: man ostrum-config.\n";

// An argument counts only when it equals the option whole; argv[0] is never compared and a null
// entry is skipped.
bool Given(int argc, const char* const* argv, std::string_view option) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && option == argv[i]) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> InformationAskedFor(int argc, const char* const* argv) {
    if (Given(argc, argv, "--help") || Given(argc, argv, "-h")) {
        return kHelp;
    }
    // The version line ends in a newline like the help text, since the caller prints either
    // unchanged.
    if (Given(argc, argv, "--version")) {
        return std::string("ostrum-config ") + OSTRUM_VERSION_FULL + "\n";
    }
    return std::nullopt;
}
