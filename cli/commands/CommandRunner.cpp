/*
 * Runs one parsed command and returns its exit code. Watch, ports and setup run on their own and
 * report a single outcome. Convert runs once, on an empty board entry. Every other command goes
 * through RunOnChosenBoards, which checks the image file before any board is looked for, chooses
 * the boards, announces them on err, runs RunCommandOnBoard on each through RunOnBoards and turns
 * the report into the exit code. A failed board choice ends that run, except for info FILE, which
 * then describes the file alone and carries a note saying why no board was read.
 */
#include "commands/CommandRunner.h"

#include "commands/Commands.h"
#include "commands/ImageInput.h"
#include "commands/SetupCommand.h"
#include "commands/WatchCommand.h"
#include "fleet/BoardChoice.h"
#include "fleet/BoardFleet.h"
#include "fleet/SignalStop.h"
#include "output/FailureText.h"
#include "output/RunReport.h"
#include "ports/PortDiscovery.h"

namespace {

// The command's own work on one board (convert: on none).
CommandOutcome RunCommandOnBoard(FlashConsole& engine, const CommandContext& context) {
    // Ports, setup and watch reach the usage failure below, since RunCommandLine runs them before
    // any board is chosen.
    switch (context.command) {
    case Command::Program:
        return RunProgram(engine, context);
    case Command::Verify:
        return RunVerify(engine, context);
    case Command::Read:
        return RunRead(engine, context);
    case Command::Erase:
        return RunErase(engine, context);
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
    outcome.failure = UsageFailure("run the command", std::string(CommandName(context.command)) +
                                                          " does not run on a board");
    return outcome;
}

// info FILE always describes the file: with no board present, or several and none named, it
// describes the file alone.
bool DescribesFileAlone(const Options& options, bool asFleet) {
    // Only when all four conditions hold does a failed board choice let the run go on; with ports
    // named or a fleet asked for, the failure stands.
    return options.command == Command::Info && !options.run.file.empty() && !asFleet &&
           options.selection.ports.empty();
}

// The line before the run: the boards, or the one board taken by default.
void Announce(const RunRequest& run, const BoardChoice& choice) {
    std::ostream& err = run.err;
    // With quiet output neither the default-board note nor the fleet line is written.
    if (run.output.quiet) {
        return;
    }
    if (!run.asFleet) {
        if (!choice.defaultNote.empty()) {
            err << "ostrum-flash: " << choice.defaultNote << std::endl;
        }
        return;
    }
    const std::size_t count = choice.boards.size();
    // With two boards the line reads "ostrum-flash: NAME on 2 boards:", then each board's display
    // name, its serial in brackets when it has one, and a comma after each but the last (found by
    // comparing addresses with back()).
    err << "ostrum-flash: " << CommandName(run.command) << " on " << count
        << (count == 1 ? " board:" : " boards:");
    for (const FleetBoard& board : choice.boards) {
        err << ' ' << PortDisplayName(board.name, board.device)
            << (board.serial.empty() ? "" : " [" + board.serial + "]")
            << (&board == &choice.boards.back() ? "" : ",");
    }
    err << std::endl;
}

int RunOnChosenBoards(const Options& options, std::ostream& out, std::ostream& err) {
    // Ctrl-C stops a command on boards at its next exchange, with the board handed back.
    const SignalStop stop;
    // The stop handler is declared first so that it spans choosing the boards and the whole run.
    const bool asFleet = RunsOnFleet(options.selection);
    const RunRequest run{options.command, options.run, options.output, out, err, asFleet};
    // The file is checked before ChooseBoards, so a missing or broken file is reported with no
    // boards, whether or not any are attached.
    if (const std::optional<Failure> failure =
            CheckImageFileFirst(options.command, options.run, options.output)) {
        return static_cast<int>(ReportNoBoards(run, *failure));
    }
    BoardChoice choice = ChooseBoards(options.selection);
    std::string boardNotRead;
    if (choice.failure) {
        if (!DescribesFileAlone(options, asFleet)) {
            return static_cast<int>(ReportNoBoards(run, *choice.failure));
        }
        boardNotRead = "no board was read: " + choice.failure->reason;
        // One empty FleetBoard lets RunOnBoards run info once, on no board.
        choice.boards = {FleetBoard{}};
    }
    Announce(run, choice);
    if (!boardNotRead.empty()) {
        err << "ostrum-flash: note: " << boardNotRead << std::endl;
    }
    std::vector<BoardResult> results = RunOnBoards(run, choice.boards, RunCommandOnBoard);
    if (!boardNotRead.empty()) {
        // The same note goes into the first result so that the report keeps it as well as the err
        // line.
        results.front().outcome.notes.push_back(boardNotRead);
    }
    return static_cast<int>(ReportRun(run, results));
}

} // namespace

int RunCommandLine(const Options& options, std::ostream& out, std::ostream& err) {
    // asFleet is false here; the default case builds its own request in RunOnChosenBoards.
    const RunRequest run{options.command, options.run, options.output, out, err, false};
    switch (options.command) {
    case Command::Watch:
        return static_cast<int>(ReportOutcome(run, RunWatch(options, out, err)));
    case Command::Ports:
        return static_cast<int>(ReportOutcome(run, RunPorts(options.output, out)));
    case Command::Setup:
        return static_cast<int>(ReportOutcome(run, RunSetup(options, out)));
    case Command::Convert:
        return static_cast<int>(
            ReportRun(run, RunOnBoards(run, {FleetBoard{}}, RunCommandOnBoard)));
    default:
        return RunOnChosenBoards(options, out, err);
    }
}
