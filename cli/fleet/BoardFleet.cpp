#include "fleet/BoardFleet.h"

#include "commands/CommandContext.h"
#include "commands/Commands.h"
#include "output/FailureText.h"
#include "fleet/FleetConsole.h"
#include "fleet/FleetDisplay.h"
#include "output/FleetTable.h"
#include "ports/PortDiscovery.h"
#include "Serial/PortNames.h"
#include "ports/SysfsTty.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string kChooseBoardsStep = "choose the boards";

std::string SerialNumberOf(const std::string& device) {
    const std::optional<UsbDetails> usb = TtyUsbDetails(TtyNameOf(device));
    return usb ? usb->serialNumber : "";
}

fs::path Canonical(const std::string& device) {
    std::error_code error;
    fs::path canonical = fs::canonical(device, error);
    return error ? fs::path(device) : canonical;
}

std::vector<FleetBoard> NamedBoards(const std::vector<std::string>& ports) {
    std::vector<FleetBoard> boards;
    for (const std::string& port : ports) {
        const std::string name = PortNameFromArgument(port);
        const std::string device = serial::ResolveDeviceName(name);
        boards.push_back({name, device, SerialNumberOf(device)});
    }
    return boards;
}

std::vector<FleetBoard> BoardsPresent() {
    std::vector<BoardCandidate> found = FindBoardsNamedByRule();
    if (found.empty()) {
        found = FindBoardCandidates();
    }
    std::vector<FleetBoard> boards;
    for (const BoardCandidate& candidate : found) {
        boards.push_back({candidate.name, candidate.device, SerialNumberOf(candidate.device)});
    }
    return boards;
}

// The board a command takes when no port is named (watch without --port or --all).
FleetChoice TheDefaultBoard() {
    const DefaultPort found = ChooseDefaultPort();
    if (found.board) {
        return {{{found.board->name, found.board->device, SerialNumberOf(found.board->device)}},
                std::nullopt};
    }
    if (found.choices.empty()) {
        return {{},
                Failure{ExitCode::PortUnavailable, kChooseBoardsStep, 0,
                        "no board found: plug the board in, or name its port with --port"}};
    }
    std::string list;
    for (const BoardCandidate& candidate : found.choices) {
        list += (list.empty() ? "" : ", ") + PortDisplayName(candidate.name, candidate.device);
    }
    return {{},
            UsageFailure(kChooseBoardsStep, "several ports may be the board: " + list +
                                                "; choose with --port, or take all with "
                                                "--all")};
}

// Two names for one device would have the second run find its port busy.
std::optional<Failure> NamedTwice(const std::vector<FleetBoard>& boards) {
    for (std::size_t i = 0; i < boards.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (Canonical(boards[i].device) == Canonical(boards[j].device)) {
                return UsageFailure(kChooseBoardsStep,
                                    PortDisplayName(boards[j].name, boards[j].device) + " and " +
                                        PortDisplayName(boards[i].name, boards[i].device) +
                                        " are the same board; give each board once");
            }
        }
    }
    return std::nullopt;
}

std::string FinalStatus(const Options& options, const BoardResult& result) {
    char time[32];
    std::snprintf(time, sizeof time, " in %.1f s", result.seconds);
    if (result.outcome.failure) {
        return std::string(CommandName(options.command)) + " failed" + time + ": " +
               result.outcome.failure->reason;
    }
    return std::string(CommandName(options.command)) + " done" + time;
}

struct BoardJob {
    Options options; // this board's: its port, and for read its own file
    BoardResult result;
};

// One board's whole command, on its own thread with its own engine.
void RunBoard(BoardJob& job, std::size_t index, FleetDisplay& display, std::ostream& out,
              std::ostream& err) {
    const auto started = std::chrono::steady_clock::now();
    BoardResult& result = job.result;
    std::unique_ptr<FleetConsole> engine;
    try {
        engine = std::make_unique<FleetConsole>(display, index, out, err,
                                                DefaultStage(job.options.command));
    } catch (const std::bad_alloc&) {
        result.outcome.failure = Failure{ExitCode::BoardOrFlash, "start the engine", 0,
                                         "out of memory: the two 2 MiB image buffers of this "
                                         "board's engine cannot be allocated"};
    }
    if (engine) {
        const CommandContext context{job.options, engine->Out(), engine->Err(), result.board.name,
                                     result.board.device};
        result.outcome = RunOnBoard(*engine, context);
        result.exchanges = engine->ExchangeCount();
        engine->SayPending();
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    display.SetStatus(index, FinalStatus(job.options, result));
}

ProgressStyle FleetStyle(const Options& options) {
    if (options.quiet) {
        return ProgressStyle::Silent;
    }
    return isatty(STDERR_FILENO) ? ProgressStyle::Redrawn : ProgressStyle::StageLines;
}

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

} // namespace

bool RunsOnFleet(const Options& options) {
    return options.allBoards || options.ports.size() > 1;
}

FleetChoice ChooseFleet(const Options& options) {
    FleetChoice choice;
    if (!options.allBoards && options.ports.empty()) {
        return TheDefaultBoard();
    }
    choice.boards = options.allBoards ? BoardsPresent() : NamedBoards(options.ports);
    if (choice.boards.empty()) {
        choice.failure = Failure{ExitCode::PortUnavailable, kChooseBoardsStep, 0,
                                 "no board found: " + NoBoardsPresentText(true)};
        return choice;
    }
    choice.failure = NamedTwice(choice.boards);
    return choice;
}

std::string BoardFileName(const std::string& file, const FleetBoard& board) {
    std::string label = board.name;
    if (label.rfind("/dev/", 0) == 0) {
        label.erase(0, 5);
    }
    std::replace(label.begin(), label.end(), '/', '-');
    const fs::path path(file);
    const std::string stem = path.stem().string();
    return (path.parent_path() / (stem + "-" + label + path.extension().string())).string();
}

std::vector<BoardResult> RunOnFleet(const Options& options, const std::vector<FleetBoard>& boards,
                                    std::ostream& out, std::ostream& err,
                                    const std::function<std::optional<std::string>()>& tick) {
    std::vector<std::string> names;
    std::vector<BoardJob> jobs(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        names.push_back(PortDisplayName(boards[i].name, boards[i].device));
        jobs[i].options = options;
        jobs[i].options.port = boards[i].name;
        jobs[i].options.ports = {boards[i].name};
        jobs[i].options.allBoards = false;
        if (options.command == Command::Read) {
            jobs[i].options.file = BoardFileName(options.file, boards[i]);
        }
        jobs[i].result.board = boards[i];
        jobs[i].result.file = jobs[i].options.file;
    }
    FleetDisplay display(err, FleetStyle(options), names);

    std::mutex lock;
    std::condition_variable finished;
    std::size_t running = boards.size();
    std::vector<std::thread> threads;
    threads.reserve(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        threads.emplace_back([&, i] {
            RunBoard(jobs[i], i, display, out, err);
            std::lock_guard guard(lock);
            --running;
            finished.notify_one();
        });
    }
    {
        std::unique_lock guard(lock);
        while (running > 0) {
            finished.wait_for(guard, std::chrono::milliseconds(100));
            guard.unlock();
            display.Refresh();
            if (tick) {
                if (const std::optional<std::string> line = tick()) {
                    display.SayLine(err, *line);
                }
            }
            guard.lock();
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    display.Close();

    std::vector<BoardResult> results;
    for (BoardJob& job : jobs) {
        results.push_back(std::move(job.result));
    }
    return results;
}

ExitCode FleetExitCode(const std::vector<BoardResult>& results) {
    ExitCode worst = ExitCode::Success;
    for (const BoardResult& result : results) {
        if (Severity(result.outcome.Exit()) > Severity(worst)) {
            worst = result.outcome.Exit();
        }
    }
    return worst;
}

void ReportFleet(const Options& options, const std::vector<BoardResult>& results, std::ostream& out,
                 std::ostream& err) {
    const std::string command = CommandName(options.command);
    std::vector<nlohmann::json> summaries;
    for (const BoardResult& result : results) {
        summaries.push_back(BoardSummary(command, result));
    }
    if (options.quiet) {
        for (const BoardResult& result : results) {
            if (result.outcome.failure) {
                err << PortDisplayName(result.board.name, result.board.device) << ": "
                    << FailureLine(command, *result.outcome.failure) << '\n';
            }
        }
    } else {
        (options.json ? err : out) << FleetTableText(summaries) << std::flush;
    }
    if (options.json) {
        out << nlohmann::json(summaries).dump() << std::endl;
    }
    err << std::flush;
}

int RunFleetCommandLine(const Options& options, std::ostream& out, std::ostream& err) {
    const std::string command = CommandName(options.command);
    const FleetChoice choice = ChooseFleet(options);
    if (choice.failure) {
        err << FailureLine(command, *choice.failure) << std::endl;
        if (options.json) {
            out << nlohmann::json::array().dump() << std::endl;
        }
        return static_cast<int>(choice.failure->exitCode);
    }
    if (!options.quiet) {
        err << "ostrum-flash: " << command << " on " << choice.boards.size()
            << (choice.boards.size() == 1 ? " board:" : " boards:");
        for (const FleetBoard& board : choice.boards) {
            err << ' ' << PortDisplayName(board.name, board.device)
                << (board.serial.empty() ? "" : " [" + board.serial + "]")
                << (&board == &choice.boards.back() ? "" : ",");
        }
        err << std::endl;
    }
    const std::vector<BoardResult> results = RunOnFleet(options, choice.boards, out, err);
    ReportFleet(options, results, out, err);
    return static_cast<int>(FleetExitCode(results));
}
