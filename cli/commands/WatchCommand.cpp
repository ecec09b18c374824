/*
 * Programs the file into the chosen boards each time it is rewritten and then left alone for the
 * settle time, until Ctrl-C or until its folder goes away. RunWatch sets up a FileSettleWatcher
 * and StopSignals, then loops. Each settled change makes one RunOnce, which chooses the boards
 * afresh, programs them through RunOnBoards as a fleet and returns a RunRecord. The last few
 * records are kept and reprinted as a history after every run. A stop that arrives during a run
 * reaches it through the tick callback, so the run finishes first.
 */
#include "commands/WatchCommand.h"

#include "commands/Commands.h"
#include "files/FileSettleWatcher.h"
#include "fleet/BoardChoice.h"
#include "fleet/BoardFleet.h"
#include "output/FailureText.h"
#include "output/RunReport.h"
#include "ports/PortDiscovery.h"
#include "stop/StopSignals.h"

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>

namespace {

// Older records are dropped from the front once this many are kept.
constexpr std::size_t kHistoryLength = 5;

struct RunRecord {
    int number = 0;
    std::string clock; // when it started, local time
    std::size_t boards = 0;
    std::size_t succeeded = 0;
    double seconds = 0;
    std::string trouble;            // which boards failed, and how; or why no board was run
    std::optional<Failure> failure; // the run's, told already as it ended
};

std::string ClockNow() {
    const std::time_t now = std::time(nullptr);
    char text[16];
    // Only this thread asks for the local time, so the C library's shared answer is safe here.
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&now));
    return text;
}

std::string HistoryLine(const RunRecord& run) {
    char seconds[32];
    // Width 5 keeps the columns lined up: 12.34 seconds prints as " 12.3 s".
    std::snprintf(seconds, sizeof seconds, "%5.1f s", run.seconds);
    std::string line = "  " + run.clock + "  run " + std::to_string(run.number) + "  " +
                       std::to_string(run.succeeded) + " of " + std::to_string(run.boards) +
                       (run.boards == 1 ? " board " : " boards") + " programmed  " + seconds;
    return run.trouble.empty() ? line : line + "  " + run.trouble;
}

// Gives "failed: A (step), B (step)" for the failed boards, or an empty string when all succeeded,
// so HistoryLine adds nothing.
std::string Trouble(const std::vector<BoardResult>& results) {
    std::string text;
    for (const BoardResult& result : results) {
        if (result.outcome.failure) {
            text += (text.empty() ? "failed: " : ", ") + result.board.name + " (" +
                    result.outcome.failure->step + ")";
        }
    }
    return text;
}

std::string SettleText(std::uint32_t milliseconds) {
    char text[32];
    // 1500 ms gives "1.5 s".
    std::snprintf(text, sizeof text, "%.1f s", milliseconds / 1000.0);
    return text;
}

std::string BoardsText(const PortSelection& selection) {
    // --all takes precedence over the listed ports; with neither, the default board is meant.
    if (selection.allBoards) {
        return "every board present at that moment";
    }
    if (selection.ports.empty()) {
        return "the board";
    }
    std::string text;
    for (const std::string& port : selection.ports) {
        text += (text.empty() ? "" : ", ") + PortNameFromArgument(port);
    }
    return text;
}

// One run: the file programmed into the boards chosen now, reported as the fleet reports a run.
RunRecord RunOnce(const Options& options, const RunRequest& program, int number,
                  const std::function<std::optional<std::string>()>& tick) {
    RunRecord run;
    run.number = number;
    // Taken before the boards are chosen, so the history shows when the run began.
    run.clock = ClockNow();
    if (!program.output.quiet) {
        program.err << "ostrum-flash: " << options.run.file << " was rewritten: run " << number
                    << std::endl;
    }
    const auto started = std::chrono::steady_clock::now();
    // Chosen afresh for each run, so with --all the boards present at that moment are the ones
    // used.
    const BoardChoice choice = ChooseBoards(options.selection);
    if (choice.failure) {
        program.err << FailureLine("program", *choice.failure) << std::endl;
        // No board ran, so boards and succeeded stay 0 and the history line reads "0 of 0 boards".
        run.trouble = "no board run: " + choice.failure->reason;
        run.failure = choice.failure;
    } else {
        const std::vector<BoardResult> boards =
            RunOnBoards(program, choice.boards, RunProgram, tick);
        run.boards = boards.size();
        // Counts down from the board count, one for each failed board: 3 boards with one failure
        // gives 2.
        run.succeeded = boards.size();
        for (const BoardResult& board : boards) {
            run.succeeded -= board.outcome.failure ? 1 : 0;
        }
        run.trouble = Trouble(boards);
        if (const ExitCode exit = ReportRun(program, boards); exit != ExitCode::Success) {
            // Any exit other than success becomes the run's failure, with the trouble text as its
            // reason.
            run.failure = Failure{exit, "program", 0, run.trouble};
        }
    }
    if (run.failure) {
        // Already printed, so only its exit code is left for the watch's end.
        run.failure->told = true;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

} // namespace

CommandOutcome RunWatch(const Options& options, std::ostream& out, std::ostream& err) {
    CommandOutcome outcome;
    outcome.ownEnding.emplace(); // each run is reported as it ends; the watch, by its end line
    FileSettleWatcher watcher(options.run.file, std::chrono::milliseconds(options.run.settleMs));
    if (const std::optional<std::string> problem = watcher.Start()) {
        outcome.failure = UsageFailure("watch the file", *problem);
        return outcome;
    }
    // The handler does nothing; the stop is seen through Arrived and the waitable handle, so a run
    // under way is not cut off.
    StopSignals stop([](int) {}); // a run under way is finished, then watch ends
    if (!stop.Usable()) {
        outcome.failure = UsageFailure("", "Ctrl-C cannot be caught, so a run could be cut off");
        return outcome;
    }
    const bool chatty = !options.output.quiet;
    // With --json, stdout holds the summary alone, so the history goes to stderr.
    std::ostream& results = options.output.json ? err : out;
    if (chatty) {
        err << "ostrum-flash: watching " << options.run.file
            << ": once it has been written and left "
            << "alone for " << SettleText(options.run.settleMs) << ", it is programmed into "
            << BoardsText(options.selection) << ". Ctrl-C ends." << std::endl;
    }

    const RunRequest program{Command::Program, options.run, options.output, out, err, true};
    std::deque<RunRecord> history;
    bool stopping = false;
    // Called during a run; at the first stop it sets stopping, so the loop ends after this run,
    // and returns the message once.
    const auto tick = [&]() -> std::optional<std::string> {
        if (stopping || !stop.Arrived()) {
            return std::nullopt;
        }
        stopping = true;
        return "ostrum-flash: stopping once the run under way is finished, so that no board is "
               "left half programmed";
    };
    while (!stopping) {
        const FileSettleWatcher::Wake wake = watcher.WaitForSettledChange(stop.Waitable());
        if (wake == FileSettleWatcher::Wake::Interrupted) {
            break;
        }
        if (wake == FileSettleWatcher::Wake::Lost) {
            outcome.failure = UsageFailure("", "the folder of " + options.run.file +
                                                   " is gone; nothing more can be seen");
            break;
        }
        // Numbers keep counting after old records are dropped: after run 5 the next is 6.
        const int number = history.empty() ? 1 : history.back().number + 1;
        history.push_back(RunOnce(options, program, number, tick));
        // Each run's failure replaces the previous one and a success clears it, so the outcome
        // reflects only the last run.
        outcome.failure = history.back().failure;
        if (history.size() > kHistoryLength) {
            history.pop_front();
        }
        if (chatty) {
            results << "Last runs:\n";
            for (const RunRecord& earlier : history) {
                results << HistoryLine(earlier) << '\n';
            }
            results << std::flush;
        }
    }
    if (chatty) {
        // Only without --quiet, for example "ostrum-flash: watch ended after run 7".
        outcome.ownEnding->line =
            "ostrum-flash: watch ended" +
            (history.empty() ? std::string(", no run made")
                             : " after run " + std::to_string(history.back().number));
    }
    return outcome;
}
