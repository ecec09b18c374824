#include "commands/CommandLine.h"

#include "OstrumVersion.h"
#include "Serial/NetworkPortName.h"
#include "Serial/PortNames.h"
#include "ports/PortDiscovery.h"
#include "spartanConfig.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace {

// The exit codes and what each means; a command's help lists those it can give.
constexpr std::pair<int, const char*> kExitCodeLines[] = {
    {0, "  0  success\n"},
    {1, "  1  the flash differs from the file\n"},
    {2, "  2  usage or file error (also: several boards present, choose one with --port)\n"},
    {3, "  3  the port cannot be opened (absent, busy, not permitted, or no board found)\n"},
    {4, "  4  a board or flash error (no answer, wrong answer, unsupported chip, flash stayed "
        "busy)\n"},
    {130, "  130, 143  stopped by Ctrl-C (SIGINT) or SIGTERM at the next exchange, the board "
          "handed\n       back; a second Ctrl-C ends at once\n"},
};
constexpr std::initializer_list<int> kEveryExitCode = {0, 1, 2, 3, 4, 130};

std::string ExitCodesText(std::initializer_list<int> codes, const char* heading = "Exit codes:") {
    std::string text = std::string(heading) + "\n";
    for (const auto& [code, line] : kExitCodeLines) {
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
            text += line;
        }
    }
    return text + "\n";
}

constexpr const char* kSeveralBoards =
    "\n"
    "Several boards: give --port for each, or --all; program, verify, read and info then run\n"
    "on all of them at once and end with a table (--json: an array). The exit code is then the\n"
    "most serious of the boards' codes: 4, then 1, then 3, then 2. read saves each board's\n"
    "flash to FILE with the board's port before the extension (flash-COM5.bin).";

// "  --port PORT      what it is", as the options of a command's own help are shown.
std::string OptionLine(const CLI::Option& option) {
    const std::string type = option.get_type_name();
    std::string name = "  " + option.get_name();
    if (!type.empty()) {
        name += type.front() == '[' ? type : " " + type;
    }
    name.resize(std::max<std::size_t>(name.size() + 1, 30), ' ');
    return name + option.get_description() + "\n";
}

// A command's help names the global options it takes and the exit codes it can give.
void DescribeCommand(const CLI::App& app, CLI::App* command,
                     std::initializer_list<const char*> globals,
                     std::initializer_list<int> exitCodes,
                     const char* exitHeading = "Exit codes:") {
    std::string text;
    bool port = false;
    bool allBoards = false;
    if (globals.size() > 0) {
        text = "Global options (before or after the command):\n";
        for (const char* name : globals) {
            text += OptionLine(*app.get_option(name));
            port = port || std::string_view(name) == "--port";
            allBoards = allBoards || std::string_view(name) == "--all";
        }
        text += "\n";
    }
    text += ExitCodesText(exitCodes, exitHeading);
    if (port) {
        text += PortHelp();
    }
    if (allBoards) {
        text += kSeveralBoards;
    }
    command->footer(text);
}

// "64K" is 65,536 bytes and "1M" 1,048,576: the suffixes people write for flash sizes.
std::string BytesWithSuffix(std::string& value) {
    std::string digits = value;
    std::uint64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        unit = 1024;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        unit = 1024 * 1024;
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "N is a number of bytes, with K or M for 1,024 or 1,048,576 of them (64K, 1M), "
               "not " +
               value;
    }
    value = std::to_string(std::stoull(digits) * unit);
    return "";
}

// No command, or a word that is none: the usage error names the commands.
int NoCommand(const CLI::App& app, std::ostream& err) {
    const std::vector<std::string> rest = app.remaining();
    std::string commands;
    for (const CLI::App* command : app.get_subcommands({})) {
        commands += (commands.empty() ? "" : ", ") + command->get_name();
    }
    err << "ostrum-flash: "
        << (rest.empty() || rest.front().starts_with("-") ? "no command given"
                                                          : "unknown command " + rest.front())
        << "; the commands are " << commands << "\nRun with --help for more information."
        << std::endl;
    return 2;
}

// What the parser fills in as it reads the command line.
struct ParsedValues {
    Options options;
    std::string fast;
    std::string format;
    std::uint32_t length = 0;
};

// The command line's one definition: the global options, the commands and theirs, and the help.
void DefineCommandLine(CLI::App& app, ParsedValues& parsed) {
    app.set_version_flag("--version", std::string("ostrum-flash ") + OSTRUM_VERSION_FULL);
    app.footer(ExitCodesText(kEveryExitCode) + PortHelp() + kSeveralBoards);
    app.require_subcommand(1, 1);
    app.fallthrough(); // global options are also taken after the command

    app.add_option("--port", parsed.options.selection.ports,
                   "COM<n>, a number n, a device path, or rfc2217://HOST:PORT or "
                   "socket://HOST:PORT (a board behind ser2net); more than once for several "
                   "boards")
        ->type_name("PORT")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (value.empty())
                    return "PORT is empty";
                if (!serial::LooksLikeNetworkPortName(value)) {
                    return serial::CanBePortName(PortNameFromArgument(value))
                               ? ""
                               : "PORT " + value + " cannot be a port; give " +
                                     serial::PortNameForms() +
                                     ", a number n for COM<n>, or rfc2217://HOST:PORT or "
                                     "socket://HOST:PORT for a board behind ser2net";
                }
                const std::string problem = serial::NetworkPortNameProblem(value);
                return problem.empty() ? "" : "PORT " + value + ": " + problem;
            },
            ""));
    app.add_flag("--all", parsed.options.selection.allBoards, AllBoardsHelp())->excludes("--port");
    app.add_flag("--quiet", parsed.options.output.quiet, "print errors only");
    app.add_flag("--json", parsed.options.output.json,
                 "finish with one JSON summary on stdout (log lines then go to stderr)");
    app.add_flag("--fast", parsed.fast,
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

    const auto addImageFile = [&app, &parsed](CLI::App* command, bool required) {
        CLI::Option* file = command->add_option(
            "FILE", parsed.options.run.file,
            "configuration file: raw image (.bin), bitstream (.bit) or Intel HEX (.mcs, .hex)");
        if (required) {
            file->required();
        }
        command
            ->add_option("--format", parsed.format,
                         "read FILE as this format instead of telling it by its content")
            ->type_name("bin|bit|mcs")
            ->check(CLI::IsMember({"bin", "bit", "mcs", "hex"}, CLI::ignore_case));
    };

    CLI::App* program = app.add_subcommand(
        "program",
        "the configuration run: load, identify, erase, program, verify, restart the FPGA");
    addImageFile(program, true);
    CLI::App* verify = app.add_subcommand(
        "verify", "read the flash back and compare it with FILE, then restart the FPGA");
    addImageFile(verify, true);
    CLI::App* read =
        app.add_subcommand("read", "save the flash contents (default: the whole chip) to FILE");
    read->add_option("FILE", parsed.options.run.file, "where to save them")->required();
    read->add_option("--length", parsed.length,
                     "bytes to read from address 0; K and M count 1,024 and 1,048,576 "
                     "bytes (64K, 1M)")
        ->type_name("N[K|M]")
        ->transform(CLI::Validator(BytesWithSuffix, ""))
        ->check(CLI::Validator(
            [](std::string& value) {
                return std::stoull(value) <= spartanConfig::kBufferSize
                           ? std::string()
                           : value + " bytes is more than the largest chip holds (2M, "
                                     "2,097,152 bytes)";
            },
            ""));
    CLI::App* info = app.add_subcommand(
        "info", "identify the flash chip: identity bytes, family, size, page size, page mode; "
                "with FILE, also what the file holds and whether it fits the chip");
    addImageFile(info, false);
    CLI::App* convert = app.add_subcommand(
        "convert", "write the raw image that program would write from FILE (.bit, .mcs) to "
                   "OUTPUT, for the window; needs no board");
    addImageFile(convert, true);
    convert->add_option("OUTPUT", parsed.options.run.output, "where to write the raw image")
        ->required();
    CLI::App* ports = app.add_subcommand(
        "ports", "list the COM names that map to devices here, with USB ids and product names");
    CLI::App* setup = app.add_subcommand("setup", SetupHelp());
    setup->add_flag("--print", parsed.options.run.printOnly, "print the rule only, even as root");
    CLI::App* watch = app.add_subcommand(
        "watch", "program FILE into the board(s) each time it has been rewritten, until Ctrl-C");
    addImageFile(watch, true);
    watch
        ->add_option("--settle", parsed.options.run.settleMs,
                     "milliseconds FILE must stay unchanged before it is programmed (default "
                     "1000)")
        ->type_name("MS")
        ->check(CLI::Range(10, 60000));

    const auto boardOptions = {"--port", "--all", "--quiet", "--json"};
    const auto flashOptions = {"--port", "--all", "--quiet", "--json", "--fast"};
    DescribeCommand(app, program, flashOptions, kEveryExitCode);
    DescribeCommand(app, verify, flashOptions, kEveryExitCode);
    DescribeCommand(app, read, boardOptions, {0, 2, 3, 4, 130});
    DescribeCommand(app, info, boardOptions, {0, 2, 3, 4, 130});
    DescribeCommand(app, convert, {"--quiet", "--json"}, {0, 2});
    DescribeCommand(app, ports, {"--json"}, {0, 2});
    DescribeCommand(app, setup, {"--port", "--json"}, {0, 2, 3});
    DescribeCommand(app, watch, flashOptions, {0, 1, 2, 3, 4},
                    "Exit codes (a usage error, else the last run's when Ctrl-C ends the watch):");
}

} // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
    CLI::App app{"Loads an FPGA configuration into the SPI flash of the Ostrum V2 board.",
                 "ostrum-flash"};
    ParsedValues parsed;
    DefineCommandLine(app, parsed);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (app.get_subcommands().empty() && error.get_exit_code() != 0) {
            return {std::nullopt, NoCommand(app, err)};
        }
        const int printed = app.exit(error, out, err);
        return {std::nullopt, printed == 0 ? 0 : 2};
    }

    Options& options = parsed.options;
    const std::string name = app.get_subcommands().front()->get_name();
    for (const Command command :
         {Command::Program, Command::Verify, Command::Read, Command::Info, Command::Convert,
          Command::Ports, Command::Setup, Command::Watch}) {
        if (name == CommandName(command)) {
            options.command = command;
        }
    }
    if (options.command == Command::Read &&
        app.get_subcommand("read")->get_option("--length")->count() > 0) {
        options.run.length = parsed.length;
    }
    if (app.get_option("--fast")->count() > 0) {
        if (options.command != Command::Program && options.command != Command::Verify &&
            options.command != Command::Watch) {
            err << "--fast is for program and verify\nRun with --help for more information."
                << std::endl;
            return {std::nullopt, 2};
        }
        options.run.method =
            parsed.fast == "pipelined" ? FlashMethod::Pipelined : FlashMethod::Lockstep;
    }
    if (!parsed.format.empty()) {
        options.run.format = imagefile::FormatFromName(parsed.format);
    }
    return {options, 0};
}

std::vector<CommandDefinition> CommandLineDefinition() {
    CLI::App app;
    ParsedValues parsed;
    DefineCommandLine(app, parsed);
    const auto optionNames = [](const CLI::App& command) {
        std::vector<std::string> names;
        for (const CLI::Option* option : command.get_options()) {
            if (!option->get_positional()) {
                names.push_back(option->get_name());
            }
        }
        return names;
    };
    std::vector<CommandDefinition> definition{{"", optionNames(app)}};
    for (const CLI::App* command : app.get_subcommands({})) {
        definition.push_back({command->get_name(), optionNames(*command)});
    }
    return definition;
}
