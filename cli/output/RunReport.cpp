/*
 * Turns the results of a run into its final output and exit code. ReportRun sends each board
 * through ReportBoard, or all of them through ReportFleet for a run on several boards, then ranks
 * their exit codes with FleetExitCode. ReportOutcome and ReportNoBoards feed a command with no
 * board, or with no board to run on, into the same paths. The --json output always goes to
 * run.out.
 */
#include "output/RunReport.h"

#include "output/FailureText.h"
#include "output/FleetTable.h"
#include "output/Formatting.h"
#include "output/JsonSummary.h"
#include "ports/PortDiscovery.h"

#include <cstdio>

namespace {

// Ranks for FleetExitCode, highest first: interrupted or terminated, board or flash error,
// differing flash, unavailable port, usage or file error. An unlisted value ranks with board or
// flash errors.
int Severity(ExitCode code) {
    switch (code) {
    case ExitCode::Success:
        return 0;
    case ExitCode::UsageOrFile:
        return 1;
    case ExitCode::PortUnavailable:
        return 2;
    case ExitCode::FlashDiffers:
        return 3;
    case ExitCode::BoardOrFlash:
        return 4;
    case ExitCode::Interrupted:
    case ExitCode::Terminated:
        return 5;
    }
    return 4;
}

std::string SuccessLine(const std::string& command, const BoardResult& result) {
    const CommandOutcome& outcome = result.outcome;
    std::string line = "ostrum-flash: " + command + " done";
    if (outcome.bytes > 0) {
        line += ": " + FormatCount(outcome.bytes) + " bytes";
    }
    if (outcome.chip) {
        // The chip name follows the byte count after ", ", or follows the colon directly when no
        // bytes were counted. Without a chip: "ostrum-flash: verify done: 70,000 bytes in 2.3 s
        // (812 exchanges)".
        line += std::string(outcome.bytes > 0 ? ", " : ": ") + outcome.chip->name;
    }
    char time[32];
    std::snprintf(time, sizeof time, " in %.1f s", result.seconds);
    return line + time + " (" + FormatCount(result.exchanges) + " exchanges)";
}

void ReportBoard(const RunRequest& run, const BoardResult& result) {
    std::ostream& out = run.out;
    std::ostream& err = run.err;
    const std::string command = CommandName(run.command);
    const CommandOutcome& outcome = result.outcome;
    // A failure marked as told was already printed and is not repeated.
    if (outcome.failure && !outcome.failure->told) {
        err << FailureLine(command, *outcome.failure) << std::endl;
    }
    // A command that ends in its own words replaces both the success line and the standard JSON
    // summary. Its line is printed even under --quiet.
    if (const std::optional<OwnEnding>& ending = outcome.ownEnding) {
        if (!ending->line.empty()) {
            err << ending->line << std::endl;
        }
        if (run.output.json && !ending->json.empty()) {
            out << ending->json << std::endl;
        }
        return;
    }
    if (!outcome.failure && !run.output.quiet) {
        err << SuccessLine(command, result) << std::endl;
    }
    if (run.output.json) {
        out << BoardSummary(command, result, false).dump() << std::endl;
    }
}

void ReportFleet(const RunRequest& run, const std::vector<BoardResult>& results) {
    std::ostream& out = run.out;
    std::ostream& err = run.err;
    const std::string command = CommandName(run.command);
    std::vector<nlohmann::json> summaries;
    for (const BoardResult& result : results) {
        summaries.push_back(BoardSummary(command, result, true));
    }
    if (run.output.quiet) {
        for (const BoardResult& result : results) {
            if (result.outcome.failure) {
                err << PortDisplayName(result.board.name, result.board.device) << ": "
                    << FailureLine(command, *result.outcome.failure) << '\n';
            }
        }
    } else {
        (run.output.json ? err : out) << FleetTableText(summaries) << std::flush;
    }
    if (run.output.json) {
        out << nlohmann::json(summaries).dump() << std::endl;
    }
    err << std::flush;
}

} // namespace

ExitCode ReportRun(const RunRequest& run, const std::vector<BoardResult>& results) {
    if (run.asFleet) {
        ReportFleet(run, results);
    } else {
        for (const BoardResult& result : results) {
            ReportBoard(run, result);
        }
    }
    return FleetExitCode(results);
}

ExitCode ReportOutcome(const RunRequest& run, const CommandOutcome& outcome) {
    // The lone board has an empty board record, the run's file, and zero seconds and exchanges.
    return ReportRun(run, {BoardResult{{}, run.run.file, outcome, 0, 0}});
}

ExitCode ReportNoBoards(const RunRequest& run, const Failure& failure) {
    // For a single-board run the failure goes through the normal report, so --json still gets a
    // full summary object. For several boards an empty array follows the failure line.
    if (!run.asFleet) {
        CommandOutcome outcome;
        outcome.failure = failure;
        return ReportOutcome(run, outcome);
    }
    run.err << FailureLine(CommandName(run.command), failure) << std::endl;
    if (run.output.json) {
        run.out << nlohmann::json::array().dump() << std::endl;
    }
    return failure.exitCode;
}

ExitCode FleetExitCode(const std::vector<BoardResult>& results) {
    ExitCode worst = ExitCode::Success;
    for (const BoardResult& result : results) {
        // The comparison is strictly greater, so among equal ranks the first board's code is kept.
        // An empty list gives Success.
        if (Severity(result.outcome.Exit()) > Severity(worst)) {
            worst = result.outcome.Exit();
        }
    }
    return worst;
}
