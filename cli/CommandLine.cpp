/*
 * Builds the CLI11 parser for the global options and the five subcommands, runs it once and turns
 * the result into Options. Help, version and parse errors are printed by CLI11 itself, and the
 * caller gets no options plus exitCode 0 or 2. Otherwise the parsed subcommand sets the Command.
 * The port, the read length and the fast method are copied only when they were typed, so omitted
 * ones stay empty or at their defaults. One rule is checked after parsing: --fast is accepted only
 * with program or verify.
 */
#include "CommandLine.h"

#include "spartanConfig.h"

#include <CLI/CLI.hpp>

namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the flash differs from the file\n"
    "  2  usage or file error (also: several boards present, choose one with --port)\n"
    "  3  the port cannot be opened (absent, busy, not permitted, or no board found)\n"
    "  4  a board or flash error (no answer, wrong answer, unsupported chip, flash stayed busy)\n"
    "\n"
    "PORT is COM<n>, a bare number n (COM<n>) or a device path such as /dev/ttyACM0. Without\n"
    "--port the one board present is used: a single CDC-ACM device (/dev/ttyACM*) or a single\n"
    "COM name registered in the port directory (see `ostrum-flash ports`).";

} // namespace

// Gives the command's name for messages; "unknown" is returned only for a value outside the enum.
const char* CommandName(Command command) {
    switch (command) {
    case Command::Program:
        return "program";
    case Command::Verify:
        return "verify";
    case Command::Read:
        return "read";
    case Command::Info:
        return "info";
    case Command::Ports:
        return "ports";
    }
    return "unknown";
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
    CLI::App app{"Loads an FPGA configuration into the SPI flash of the Ostrum V2 board.",
                 "ostrum-flash"};
    app.set_version_flag("--version", std::string("ostrum-flash ") + OSTRUM_VERSION);
    app.footer(kExitCodes);
    // Exactly one subcommand: none, or a second one, makes parse throw, which ends in exit code 2.
    app.require_subcommand(1, 1);
    app.fallthrough(); // global options are also taken after the command

    Options options;
    std::string port;
    CLI::Option* portOption =
        app.add_option("--port", port, "COM<n>, a number n, or a device path")
            ->type_name("PORT")
            ->check(CLI::Validator(
                [](std::string& value) { return value.empty() ? "PORT is empty" : ""; }, ""));
    app.add_flag("--quiet", options.quiet, "print errors only");
    app.add_flag("--json", options.json,
                 "finish with one JSON summary on stdout (log lines then go to stderr)");
    std::string fast;
    // --fast is a flag bound to a string. The validator accepts "true", the value it gets when no
    // value is given, so a bare --fast passes and selects Lockstep, while --fast=pipelined selects
    // Pipelined. Without --fast the method keeps the Standard default from Options.
    CLI::Option* fastOption =
        app.add_flag("--fast", fast,
                     "program, verify: the same bridge commands, far fewer exchanges, one at a "
                     "time (lockstep, the default) or several packets ahead (pipelined, "
                     "experimental); always read back and compared")
            ->type_name("[=lockstep|pipelined]")
            ->check(CLI::Validator(
                [](std::string& value) {
                    return value == "true" || value == "lockstep" || value == "pipelined"
                               ? std::string()
                               : "--fast takes lockstep or pipelined, not " + value;
                },
                ""));

    std::uint32_t length = 0;
    CLI::App* program = app.add_subcommand(
        "program",
        "the configuration run: load, identify, erase, program, verify, restart the FPGA");
    program->add_option("FILE", options.file, "raw flash image, at most 2 MiB")->required();
    CLI::App* verify = app.add_subcommand(
        "verify", "read the flash back and compare it with FILE, then restart the FPGA");
    verify->add_option("FILE", options.file, "raw flash image")->required();
    CLI::App* read =
        app.add_subcommand("read", "save the flash contents (default: the whole chip) to FILE");
    read->add_option("FILE", options.file, "where to save them")->required();
    CLI::Option* lengthOption =
        read->add_option("--length", length, "bytes to read from address 0")
            ->type_name("N")
            ->check(CLI::Range(std::uint32_t{0}, spartanConfig::kBufferSize));
    CLI::App* info = app.add_subcommand(
        "info", "identify the flash chip: identity bytes, family, size, page size, page mode");
    CLI::App* ports = app.add_subcommand(
        "ports", "list the COM names that map to devices here, with USB ids and product names");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit prints help or the version to out and usage errors to err. It returns 0 only
        // for help and version, and any other value becomes exit code 2.
        const int printed = app.exit(error, out, err);
        return {std::nullopt, printed == 0 ? 0 : 2};
    }

    if (program->parsed()) {
        options.command = Command::Program;
    } else if (verify->parsed()) {
        options.command = Command::Verify;
    } else if (read->parsed()) {
        options.command = Command::Read;
        // length holds 0 unless --length was given, so it is copied only when counted; otherwise
        // options.length stays empty.
        if (lengthOption->count() > 0) {
            options.length = length;
        }
    } else if (info->parsed()) {
        options.command = Command::Info;
    } else if (ports->parsed()) {
        options.command = Command::Ports;
    }
    if (fastOption->count() > 0) {
        // This runs after the subcommand is known. A --fast given with read, info or ports is
        // refused with exit 2 instead of being ignored.
        if (!program->parsed() && !verify->parsed()) {
            err << "--fast is for program and verify\nRun with --help for more information."
                << std::endl;
            return {std::nullopt, 2};
        }
        options.method = fast == "pipelined" ? FlashMethod::Pipelined : FlashMethod::Lockstep;
    }
    if (portOption->count() > 0) {
        options.port = port;
    }
    return {options, 0};
}
