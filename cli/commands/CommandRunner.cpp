#include "commands/CommandRunner.h"

#include "fleet/BoardFleet.h"
#include "commands/Commands.h"
#include "output/FailureText.h"
#include "FlashIdentity.h"
#include "output/Formatting.h"
#include "output/JsonSummary.h"
#include "ports/PortDiscovery.h"
#include "Serial/PortNames.h"
#include "commands/SetupCommand.h"
#include "fleet/SignalStop.h"
#include "commands/WatchCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

namespace {

const std::string kChoosePortStep = "choose the port";

struct PortChoice {
    std::string name;
    std::string device;
    std::optional<Failure> failure;
};

PortChoice ChoosePort(const Options& options, std::ostream& err) {
    if (options.port) {
        const std::string name = PortNameFromArgument(*options.port);
        return {name, serial::ResolveDeviceName(name), std::nullopt};
    }
    const DefaultPort found = ChooseDefaultPort();
    if (!found.board && found.choices.empty()) {
        return {"", "",
                Failure{ExitCode::PortUnavailable, kChoosePortStep, 0,
                        "no board found: " + NoBoardsPresentText(false) +
                            "; plug the board in, or name its port with --port"}};
    }
    if (!found.board) {
        std::string list;
        for (const BoardCandidate& candidate : found.choices) {
            list += (list.empty() ? "" : ", ") + PortDisplayName(candidate.name, candidate.device);
        }
        const bool named = found.choices.front().namedByRule;
        return {"", "",
                Failure{ExitCode::UsageOrFile, kChoosePortStep, 0,
                        std::string(named ? "udev rules name several boards: "
                                          : "several ports may be the board: ") +
                            list + "; choose one with --port"}};
    }
    const BoardCandidate& only = *found.board;
    if (!options.quiet) {
        err << "ostrum-flash: using " << PortDisplayName(only.name, only.device)
            << (only.description.empty() ? "" : ", " + only.description)
            << (only.namedByRule ? "" : ", the only board-like port present")
            << (only.unknownUsb ? "; no udev rule names it the board (ostrum-flash setup)" : "")
            << std::endl;
    }
    return {only.name, only.device, std::nullopt};
}

bool RunsOnBoards(Command command) {
    return command == Command::Program || command == Command::Verify ||
           command == Command::Read || command == Command::Info;
}

bool NeedsBoard(const Options& options) {
    return options.command != Command::Convert;
}

// info FILE with no board present still describes the file.
bool DescribesFileAlone(const Options& options, const Failure& portFailure) {
    return options.command == Command::Info && !options.file.empty() && !options.port &&
           portFailure.exitCode == ExitCode::PortUnavailable;
}

ProgressStyle ChooseProgressStyle(const Options& options) {
    if (options.quiet) {
        return ProgressStyle::Silent;
    }
    return isatty(STDERR_FILENO) ? ProgressStyle::Redrawn : ProgressStyle::StageLines;
}

std::string SuccessLine(const std::string& command, const CommandOutcome& outcome, double seconds,
                        std::uint64_t exchanges) {
    std::string line = "ostrum-flash: " + command + " done";
    if (outcome.bytes > 0) {
        line += ": " + FormatCount(outcome.bytes) + " bytes";
    }
    if (outcome.chip) {
        line += std::string(outcome.bytes > 0 ? ", " : ": ") + outcome.chip->name;
    }
    char time[32];
    std::snprintf(time, sizeof time, " in %.1f s", seconds);
    return line + time + " (" + FormatCount(exchanges) + " exchanges)";
}

} // namespace

const char* DefaultStage(Command command) {
    switch (command) {
    case Command::Program:
        return "Programming";
    case Command::Verify:
        return "Verifying";
    default:
        return "Reading";
    }
}

namespace {

CommandOutcome RunCommandOnBoard(FlashConsole& engine, const CommandContext& context) {
    switch (context.options.command) {
    case Command::Program:
        return RunProgram(engine, context);
    case Command::Verify:
        return RunVerify(engine, context);
    case Command::Read:
        return RunRead(engine, context);
    case Command::Info:
        return RunInfo(engine, context);
    case Command::Convert:
        return RunConvert(context);
    case Command::Ports:
    case Command::Setup:
    case Command::Watch:
        break;
    }
    CommandOutcome outcome;
    outcome.failure =
        UsageFailure("run the command", std::string(CommandName(context.options.command)) +
                                            " does not run on a board");
    return outcome;
}

} // namespace

CommandOutcome RunOnBoard(FlashConsole& engine, const CommandContext& context) {
    const StopOnSignal stop(engine);
    CommandOutcome outcome = RunCommandOnBoard(engine, context);
    stop.Describe(context.options.command, outcome);
    return outcome;
}

int RunCommandLine(const Options& options, std::ostream& out, std::ostream& err) {
    if (options.command == Command::Watch) {
        return RunWatch(options, out, err);
    }
    // Ctrl-C stops a command on boards at its next exchange, with the board handed back.
    std::optional<SignalStop> stop;
    if (RunsOnBoards(options.command)) {
        stop.emplace();
    }
    if (RunsOnFleet(options)) {
        if (!RunsOnBoards(options.command)) {
            err << "ostrum-flash: --port more than once and --all are for program, verify, read "
                   "and info"
                << std::endl;
            return static_cast<int>(ExitCode::UsageOrFile);
        }
        return RunFleetCommandLine(options, out, err);
    }
    if (options.command == Command::Ports) {
        return RunPorts(options, out);
    }
    if (options.command == Command::Setup) {
        return RunSetup(options, out, err);
    }
    const auto started = std::chrono::steady_clock::now();
    const std::string command = CommandName(options.command);
    SummaryFacts facts{command, "", "", options.file, 0, 0};

    CommandOutcome outcome;
    PortChoice port = NeedsBoard(options) ? ChoosePort(options, err) : PortChoice{};
    if (port.failure && !DescribesFileAlone(options, *port.failure)) {
        outcome.failure = port.failure;
    } else {
        facts.port = port.name;
        facts.device = port.device;
        std::unique_ptr<FlashConsole> engine;
        try {
            engine = std::make_unique<FlashConsole>(options.json ? err : out, !options.quiet, err,
                                                    ChooseProgressStyle(options),
                                                    DefaultStage(options.command));
        } catch (const std::bad_alloc&) {
            err << "ostrum-flash: " << command
                << " failed: out of memory: the two 2 MiB image buffers cannot be allocated"
                << std::endl;
            return static_cast<int>(ExitCode::BoardOrFlash);
        }
        const CommandContext context{options, out, err, port.name, port.device};
        outcome = RunOnBoard(*engine, context);
        if (outcome.failure && options.method != FlashMethod::Standard) {
            outcome.failure->reason += std::string("; --fast=") + FlashMethodName(options.method) +
                                       " was on: a run without --fast is the safe fallback";
        }
        facts.exchanges = engine->ExchangeCount();
    }
    facts.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (outcome.failure) {
        err << FailureLine(command, *outcome.failure) << std::endl;
    } else if (!options.quiet) {
        err << SuccessLine(command, outcome, facts.seconds, facts.exchanges) << std::endl;
    }
    if (options.json) {
        out << CommandSummary(facts, outcome).dump() << std::endl;
    }
    return static_cast<int>(outcome.Exit());
}
