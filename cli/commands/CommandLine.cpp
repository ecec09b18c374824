/*
 * Defines the whole command line once with CLI11, both to parse argv and to list every command's
 * options. ParseCommandLine builds the parser over a ParsedValues and parses. It then turns what
 * CLI11 filled in into Options: the Command value, --length and --offset only when given,
 * FILE@ADDRESS split into images, and --fast as the flash method. Rules the parser cannot express
 * run afterwards, in OptionsProblem and RangeProblem. Every usage error goes through UsageErrors,
 * which prints one stderr line and, when --json appears in argv, a JSON summary, and gives exit
 * code 2.
 */
#include "commands/CommandLine.h"

#include "commands/ByteCount.h"
#include "commands/CommandHelp.h"
#include "commands/SetupCommand.h"
#include "OstrumVersion.h"
#include "fleet/BoardChoice.h"
#include "output/FailureText.h"
#include "output/Formatting.h"
#include "output/JsonSummary.h"
#include "ports/PortDiscovery.h"
#include "spartanConfig.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string_view>

namespace {

// How a usage error is told: one line on stderr, and with --json the summary every command ends
// with (exit_code 2 and the message), so that a script reads one object whatever went wrong.
class UsageErrors {
public:
    // Whether to answer in JSON is read from argv itself, because a parse error can stop before
    // CLI11 has set the --json flag.
    UsageErrors(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
        : json(AsksForJson(argc, argv)), out(out), err(err) {}

    // command: the command's name, or empty when none was recognised.
    int Tell(const std::string& message, const std::string& command) const {
        err << "ostrum-flash: " << message << "\nRun with --help for more information."
            << std::endl;
        if (json) {
            CommandOutcome outcome;
            outcome.failure = UsageFailure("", message);
            SummaryFacts facts;
            facts.command = command;
            nlohmann::json summary = CommandSummary(facts, outcome);
            // A usage error raised before any command was recognised has no name to report, so the
            // summary carries JSON null there instead of an empty string.
            if (command.empty()) {
                summary["command"] = nullptr;
            }
            out << summary.dump() << std::endl;
        }
        // The exit code is 2 whether or not a JSON summary was written.
        return static_cast<int>(ExitCode::UsageOrFile);
    }

private:
    // --json before the end of the options ("--"), wherever the parse stopped.
    static bool AsksForJson(int argc, const char* const* argv) {
        // Scanning stops at "--", so a file named --json given after it does not switch the output
        // to JSON.
        for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
            if (std::string_view(argv[i]) == "--json") {
                return true;
            }
        }
        return false;
    }

    bool json;
    std::ostream& out;
    std::ostream& err;
};

// No command, or a word that is none: the usage error names the commands.
std::string NoCommandText(const CLI::App& app) {
    // remaining() holds the words the parser could not place; the first of them, unless it looks
    // like an option, is reported as the unknown command.
    const std::vector<std::string> rest = app.remaining();
    std::string commands;
    for (const CLI::App* command : app.get_subcommands({})) {
        commands += (commands.empty() ? "" : ", ") + command->get_name();
    }
    // For example, "ostrum-flash flsh" gives "unknown command flsh; the commands are program,
    // verify, ...", while "ostrum-flash --quiet" alone gives "no command given".
    return (rest.empty() || rest.front().starts_with("-") ? "no command given"
                                                          : "unknown command " + rest.front()) +
           "; the commands are " + commands;
}

// The parser's own message: "--port: PORT COM0 cannot be a port; ..." without its line end.
std::string ParseErrorText(const CLI::ParseError& error) {
    std::string text = error.what();
    // CLI11's message may end in line ends; Tell adds its own and the hint line.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// erase needs a whole range or --all; a range must end inside the largest chip.
std::string RangeProblem(const Options& options) {
    const RunOptions& run = options.run;
    // erase --all and a range exclude each other; without --all, erase needs both ends of the
    // range.
    if (options.command == Command::Erase && run.eraseAll && (run.offset || run.length)) {
        return "erase --all erases the whole chip: give it or --offset and --length, not both";
    }
    if (options.command == Command::Erase && !run.eraseAll && (!run.offset || !run.length)) {
        return "erase needs --offset A and --length N, or --all for the whole chip";
    }
    // Widening to 64 bits keeps the sum from wrapping, and a value left out counts as 0. For
    // example, --offset 1536K --length 1M sums to 2,621,440, which this compares against the
    // buffer size.
    if (std::uint64_t{run.offset.value_or(0)} + run.length.value_or(0) >
        spartanConfig::kBufferSize) {
        return "--offset " + std::to_string(run.offset.value_or(0)) + " --length " +
               std::to_string(run.length.value_or(0)) +
               " ends past the largest chip (2M, 2,097,152 bytes)";
    }
    return "";
}

// What the parser cannot check by itself: which options a command takes, and what setup can
// write a rule for. Empty when the options fit together.
std::string OptionsProblem(const Options& options, bool fastGiven) {
    const Command command = options.command;
    // When the selection names several boards or all of them (as RunsOnFleet judges it), only
    // convert, ports and setup, the commands missing from this list, are refused.
    if (RunsOnFleet(options.selection) && command != Command::Program &&
        command != Command::Verify && command != Command::Read && command != Command::Erase &&
        command != Command::Info && command != Command::Watch) {
        return "--port more than once and --all are for program, verify, read, erase, info and "
               "watch";
    }
    // --fast is a global flag, so every command accepts it at parse time; it is restricted here
    // instead. fastGiven comes from the parser's count, not from run.method.
    if (fastGiven && command != Command::Program && command != Command::Verify &&
        command != Command::Watch) {
        return "--fast is for program, verify and watch";
    }
    // The update procedure reads before it writes: with --fast, or with files at addresses.
    const std::vector<ImageArgument>& images = options.run.images;
    // placed: more than one file, or a single file with an @ADDRESS. For example, "program
    // a.bin@0" counts, because the address is present even though it is 0, while "program a.bin"
    // does not.
    const bool placed = images.size() > 1 || (!images.empty() && images.front().address);
    if (!options.run.backup.empty() && (command != Command::Program ||
                                        (options.run.method != FlashMethod::Fast && !placed))) {
        return "--backup is for program with --fast or with files at addresses";
    }
    if (const std::string problem = RangeProblem(options); !problem.empty()) {
        return problem;
    }
    // Only setup checks each --port further, in SetupPortProblem's words; the first failing port
    // ends the check.
    if (command == Command::Setup) {
        for (const std::string& port : options.selection.ports) {
            if (const std::string problem = SetupPortProblem(port); !problem.empty()) {
                return problem;
            }
        }
    }
    return "";
}

// What the parser fills in as it reads the command line.
struct ParsedValues {
    Options options;
    // The text CLI11 stores for --fast; ParseCommandLine takes "true" as the bare flag and any
    // other accepted word as an older spelling of it.
    std::string fast;
    std::string format;
    // These stay 0 when the option is absent. ParseCommandLine copies them into Options only when
    // the parser counted the option, so "left out" and "0" remain distinct.
    std::uint32_t length = 0;
    std::uint32_t offset = 0;
    std::vector<std::string> images; // program, verify: FILE[@ADDRESS] as given
};

// A count of bytes (--length, --offset) as the flash takes it: K, M and 0x allowed, at most the
// largest chip; with zeroText, 0 is refused in those words.
CLI::Option* AddByteCount(CLI::App* command, const std::string& name, std::uint32_t& value,
                          const std::string& help, const std::string& zeroText = "") {
    // transform runs before check, so the check's stoull sees the plain decimal that
    // BytesWithSuffix wrote back: "64K" reaches it as "65536". A value BytesWithSuffix rejects
    // never gets that far.
    return command->add_option(name, value, help)
        ->type_name(name == "--offset" ? "A[K|M]" : "N[K|M]")
        ->transform(CLI::Validator(BytesWithSuffix, ""))
        ->check(CLI::Validator(
            [zeroText](std::string& value) {
                const std::uint64_t bytes = std::stoull(value);
                // With zeroText empty, as for every --offset, 0 is accepted, so --offset 0 is a
                // valid start.
                if (bytes == 0 && !zeroText.empty()) {
                    return zeroText;
                }
                return bytes <= spartanConfig::kBufferSize
                           ? std::string()
                           : FormatCount(bytes) + " bytes is more than the largest chip holds "
                                                  "(2M, 2,097,152 bytes)";
            },
            ""));
}

// FILE[@ADDRESS]: the address follows the last @ (a file name may hold one). A usage error's
// words, or "".
std::string SplitImageArgument(const std::string& argument, ImageArgument& image) {
    const std::size_t at = argument.rfind('@');
    image.path = argument.substr(0, at);
    if (at == std::string::npos) {
        return "";
    }
    const std::string address = argument.substr(at + 1);
    image.address = ParseByteCount(address);
    // The empty path is reported before a bad address, so "@x" complains about the missing file
    // name rather than about "x".
    if (image.path.empty()) {
        return argument + ": name the file before the @";
    }
    if (!image.address) {
        return argument +
               ": the address after the last @ is a number of bytes, decimal or 0x hex, with K "
               "or M for 1,024 or 1,048,576 of them (1M, 0x100000), not " +
               (address.empty() ? "nothing" : address);
    }
    return "";
}

// The command line's one definition: the global options, the commands and theirs, and the help.
void DefineCommandLine(CLI::App& app, ParsedValues& parsed) {
    app.set_version_flag("--version", std::string("ostrum-flash ") + OSTRUM_VERSION_FULL);
    app.footer(ExitCodesText(kEveryExitCode) + PortHelp() + kSeveralBoards);
    // Exactly one command is required; a missing one becomes a parse error, which ParseCommandLine
    // turns into the list of commands.
    app.require_subcommand(1, 1);
    app.fallthrough(); // global options are also taken after the command

    // allow_extra_args(false) makes each --port take a single value, so several boards need --port
    // repeated.
    app.add_option("--port", parsed.options.selection.ports,
                   "COM<n>, a number n, a device path, or rfc2217://HOST:PORT or "
                   "socket://HOST:PORT (a board behind ser2net); more than once for several "
                   "boards")
        ->type_name("PORT")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](const std::string& value) { return PortArgumentProblem(value, "PORT"); }, ""));
    app.add_flag("--all", parsed.options.selection.allBoards, AllBoardsHelp());
    app.add_flag("--quiet", parsed.options.output.quiet, "print errors only");
    app.add_flag("--json", parsed.options.output.json,
                 "finish with one JSON summary on stdout (log lines then go to stderr)");
    // --fast is bound to a string so that an older --fast=WORD can still be accepted;
    // ParseCommandLine then notes the old word on stderr.
    app.add_flag("--fast", parsed.fast,
                 "program, verify: the same bridge commands, far fewer exchanges; program "
                 "reads the flash first and writes only what differs, keeping the bytes "
                 "around the image; always compared")
        ->check(CLI::Validator(
            [](std::string& value) {
                // The older words for --fast, kept so that scripts do not break.
                return value == "true" || value == "lockstep" || value == "pipelined"
                           ? std::string()
                           : "--fast takes no value, not " + value;
            },
            ""));
    app.add_option("--backup", parsed.options.run.backup,
                   "program --fast, or files at addresses: save what the flash held before the "
                   "run changed it, from address 0 to the end of the last unit the files "
                   "cover, to FILE")
        ->type_name("FILE");
    app.add_flag("--force", parsed.options.run.force,
                 "program with --fast, an address or several files, and watch with --fast: "
                 "write a configuration for another FPGA part than the one the configuration in "
                 "the flash is for (refused without it)");

    // Binds a single FILE to run.file for info, convert and watch. info passes required false so
    // that it can identify the chip without a file.
    const auto addImageFile = [&app, &parsed](CLI::App* command, bool required) {
        CLI::Option* file = command->add_option(
            "FILE", parsed.options.run.file,
            "configuration file: raw image (.bin), bitstream (.bit) or Intel HEX (.mcs, .hex)");
        file->type_name(""); // a positional's name says what it is
        if (required) {
            file->required();
        }
        command
            ->add_option("--format", parsed.format,
                         "read FILE as this format instead of telling it by its content")
            ->type_name("bin|bit|mcs|hex")
            ->check(CLI::IsMember({"bin", "bit", "mcs", "hex"}, CLI::ignore_case).description(""));
    };

    // program and verify take several files, each at an address.
    const auto addPlacedImages = [&parsed](CLI::App* command) {
        // These words go to parsed.images and are split later by SplitImageArgument; run.file then
        // receives the first file's path.
        command
            ->add_option("FILE", parsed.images,
                         "configuration or data file: raw image (.bin), bitstream (.bit) or "
                         "Intel HEX (.mcs, .hex); @ADDRESS places it (decimal or 0x hex, K or M: "
                         "data.bin@1M), else it goes to 0 (Intel HEX: where its records say)")
            ->type_name("") // a positional's name says what it is
            ->required();
        command
            ->add_option("--format", parsed.format,
                         "read each FILE as this format instead of telling it by its content")
            ->type_name("bin|bit|mcs|hex")
            ->check(CLI::IsMember({"bin", "bit", "mcs", "hex"}, CLI::ignore_case).description(""));
    };

    CLI::App* program = app.add_subcommand(
        "program", "the configuration run: load, identify, erase, program, verify, restart the "
                   "FPGA; files at addresses or several files: only what they cover is written, "
                   "the rest of the flash kept");
    addPlacedImages(program);
    CLI::App* verify = app.add_subcommand(
        "verify", "read back the flash each FILE covers and compare it, then restart the FPGA");
    addPlacedImages(verify);
    CLI::App* read =
        app.add_subcommand("read", "save the flash contents (default: the whole chip) to FILE");
    read->add_option("FILE", parsed.options.run.file, "where to save them")
        ->type_name("")
        ->required();
    // read and erase bind --offset and --length to the same fields; only one command is parsed per
    // run, so they do not clash.
    AddByteCount(read, "--offset", parsed.offset,
                 "the first address to read (default 0); decimal or 0x hex, K and M count "
                 "1,024 and 1,048,576 bytes");
    AddByteCount(read, "--length", parsed.length,
                 "bytes to read (default: to the chip's end); K and M count 1,024 and "
                 "1,048,576 bytes (64K, 1M)",
                 "--length 0 reads nothing; give at least one byte, or leave --length out for "
                 "the whole chip");
    CLI::App* erase = app.add_subcommand(
        "erase", "erase a range of the flash (keeping the bytes around it in the erase units it "
                 "shares), or with --all the whole chip, then restart the FPGA");
    AddByteCount(erase, "--offset", parsed.offset,
                 "the range's first address; K, M and 0x as for --length");
    AddByteCount(erase, "--length", parsed.length,
                 "the range's bytes; K and M count 1,024 and 1,048,576 bytes (64K, 1M)",
                 "--length 0 erases nothing; give the bytes to erase");
    // erase's own --all is bound to run.eraseAll, not to selection.allBoards like the global --all
    // that picks every board.
    erase->add_flag("--all", parsed.options.run.eraseAll,
                    "the whole chip (bulk erase where the chip has one), checked by reading "
                    "back; not with --offset or --length");
    CLI::App* info = app.add_subcommand(
        "info", "identify the flash chip: identity bytes, family, size, page size, page mode; "
                "with FILE, also what the file holds and whether it fits the chip");
    addImageFile(info, false);
    CLI::App* convert = app.add_subcommand(
        "convert", "write the raw image that program would write from FILE (.bit, .mcs) to "
                   "OUTPUT, for the window; needs no board");
    addImageFile(convert, true);
    convert->add_option("OUTPUT", parsed.options.run.output, "where to write the raw image")
        ->type_name("")
        ->required();
    CLI::App* ports = app.add_subcommand(
        "ports", "list the COM names that map to devices here, with USB ids and product names");
    CLI::App* setup = app.add_subcommand("setup", SetupHelp());
    setup->add_flag("--print", parsed.options.run.printOnly, "print the rule only, even as root");
    CLI::App* watch = app.add_subcommand(
        "watch", "program FILE into the board(s) each time it has been rewritten, until Ctrl-C");
    addImageFile(watch, true);
    // CLI::Range accepts 10 to 60,000 milliseconds, both ends included.
    watch
        ->add_option("--settle", parsed.options.run.settleMs,
                     "milliseconds FILE must stay unchanged before it is programmed (default "
                     "1000)")
        ->type_name("MS")
        ->check(CLI::Range(10, 60000).description(""));

    // The global options named in each command's help. program also lists --backup and --force,
    // and watch also lists --force.
    const auto boardOptions = {"--port", "--all", "--quiet", "--json"};
    const auto flashOptions = {"--port", "--all", "--quiet", "--json", "--fast"};
    DescribeCommand(app, program,
                    {"--port", "--all", "--quiet", "--json", "--fast", "--backup", "--force"},
                    kEveryExitCode);
    DescribeCommand(app, verify, flashOptions, kEveryExitCode);
    // read and info do not list exit code 1, so their help leaves out the "differs" line.
    DescribeCommand(app, read, boardOptions, {0, 2, 3, 4, 130});
    DescribeCommand(app, erase, boardOptions, {0, 1, 2, 3, 4, 130});
    DescribeCommand(app, info, boardOptions, {0, 2, 3, 4, 130});
    DescribeCommand(app, convert, {"--quiet", "--json"}, {0, 2});
    DescribeCommand(app, ports, {"--json"}, {0, 2});
    DescribeCommand(app, setup, {"--port", "--json"}, {0, 2, 3});
    // watch's list has no 130, so its help leaves out the Ctrl-C line; the heading tells what code
    // a Ctrl-C ending gives instead.
    DescribeCommand(app, watch, {"--port", "--all", "--quiet", "--json", "--fast", "--force"},
                    {0, 1, 2, 3, 4},
                    "Exit codes (a usage error, else the last run's when Ctrl-C ends the watch):");
}

} // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
    CLI::App app{"Loads an FPGA configuration into the SPI flash of the Ostrum V2 board.",
                 "ostrum-flash"};
    ParsedValues parsed;
    DefineCommandLine(app, parsed);
    // UsageErrors is built before parsing so that even a parse error can be reported as JSON.
    const UsageErrors usage(argc, argv, out, err);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 signals --help and --version by throwing a ParseError with exit code 0; app.exit
        // prints the help or the version text.
        if (error.get_exit_code() == 0) { // --help, --version
            app.exit(error, out, err);
            return {std::nullopt, 0};
        }
        // Whether a command was recognised before the error decides how it is told: with none, the
        // list of commands; otherwise CLI11's own message under that command's name.
        const std::vector<CLI::App*> commands = app.get_subcommands();
        if (commands.empty()) {
            return {std::nullopt, usage.Tell(NoCommandText(app), "")};
        }
        return {std::nullopt, usage.Tell(ParseErrorText(error), commands.front()->get_name())};
    }

    Options& options = parsed.options;
    // require_subcommand(1, 1) has made sure exactly one command was parsed by this point.
    const std::string name = app.get_subcommands().front()->get_name();
    // The nine commands defined in DefineCommandLine, each matched by its CommandName.
    for (const Command command :
         {Command::Program, Command::Verify, Command::Read, Command::Erase, Command::Info,
          Command::Convert, Command::Ports, Command::Setup, Command::Watch}) {
        if (name == CommandName(command)) {
            options.command = command;
        }
    }
    if (options.command == Command::Read || options.command == Command::Erase) {
        const CLI::App* command = app.get_subcommand(name);
        // count() tells a given option from the default 0, so a --length that was left out leaves
        // run.length empty.
        if (command->get_option("--length")->count() > 0) {
            options.run.length = parsed.length;
        }
        if (command->get_option("--offset")->count() > 0) {
            options.run.offset = parsed.offset;
        }
    }
    // Parsing stops at the first FILE@ADDRESS that fails, with that argument's usage error.
    for (const std::string& argument : parsed.images) {
        ImageArgument image;
        if (const std::string problem = SplitImageArgument(argument, image); !problem.empty()) {
            return {std::nullopt, usage.Tell(problem, name)};
        }
        options.run.images.push_back(image);
    }
    if (!options.run.images.empty()) {
        // run.file carries the first file's path, so that code reading one FILE still finds it for
        // program and verify.
        options.run.file = options.run.images.front().path;
    }
    // The count is taken from the top-level app, where the global flag lives; fallthrough puts it
    // there on either side of the command.
    const bool fastGiven = app.get_option("--fast")->count() > 0;
    if (fastGiven) {
        options.run.method = FlashMethod::Fast;
        // An accepted older word such as lockstep or pipelined still selects Fast, with one note
        // on stderr.
        if (parsed.fast != "true") {
            err << "ostrum-flash: --fast=" << parsed.fast << " is another word for --fast" << std::endl;
        }
    }
    // Checked before OptionsProblem, so this message is the one given when both rules apply.
    if (options.selection.allBoards && !options.selection.ports.empty()) {
        return {std::nullopt, usage.Tell("--all takes every board present; give it or --port, "
                                         "not both",
                                         name)};
    }
    if (const std::string problem = OptionsProblem(options, fastGiven); !problem.empty()) {
        return {std::nullopt, usage.Tell(problem, name)};
    }
    if (!parsed.format.empty()) {
    if (options.run.force && options.command != Command::Program &&
        options.command != Command::Watch) {
        err << "--force is for program and watch\nRun with --help for more information."
            << std::endl;
        return {std::nullopt, 2};
    }
        options.run.format = imagefile::FormatFromName(parsed.format);
    }
    return {options, 0};
}

std::vector<CommandDefinition> CommandLineDefinition() {
    // This throwaway parser comes from the same DefineCommandLine, so the listing matches what
    // ParseCommandLine accepts.
    CLI::App app;
    ParsedValues parsed;
    DefineCommandLine(app, parsed);
    // Positionals such as FILE and OUTPUT are left out; only named options are listed, --help
    // included.
    const auto optionNames = [](const CLI::App& command) {
        std::vector<std::string> names;
        for (const CLI::Option* option : command.get_options()) {
            if (!option->get_positional()) {
                names.push_back(option->get_name());
            }
        }
        return names;
    };
    // The first entry, with an empty name, holds the global options.
    std::vector<CommandDefinition> definition{{"", optionNames(app)}};
    // An empty filter makes get_subcommands return every defined command, not only the ones that
    // were parsed.
    for (const CLI::App* command : app.get_subcommands({})) {
        definition.push_back({command->get_name(), optionNames(*command)});
    }
    return definition;
}
