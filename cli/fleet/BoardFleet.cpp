/*
 * Runs one command on several boards at once. Each board gets its own thread and its own engine,
 * and each writes only its own result slot. The calling thread waits, wakes about every 100 ms to
 * redraw the display and say the tick's line, and joins every thread before closing the display. A
 * fleet shares one FleetDisplay through FleetConsole engines. A single board gets a FlashConsole
 * of its own. Failures that --fast may cause carry a fallback hint.
 */
#include "fleet/BoardFleet.h"

#include "fleet/BoardChoice.h"
#include "fleet/FleetConsole.h"
#include "fleet/FleetDisplay.h"
#include "fleet/SignalStop.h"
#include "ports/PortDiscovery.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

// The stage a command's progress names until the engine reports its first.
const char* DefaultStage(Command command) {
    // Any command other than program and verify is shown as reading.
    switch (command) {
    case Command::Program:
        return "Programming";
    case Command::Verify:
        return "Verifying";
    default:
        return "Reading";
    }
}

// Quiet shows no progress. A terminal gets the redrawn line, and a pipe or file gets one line per
// stage.
ProgressStyle StyleOf(const OutputOptions& output) {
    if (output.quiet) {
        return ProgressStyle::Silent;
    }
    return isatty(STDERR_FILENO) ? ProgressStyle::Redrawn : ProgressStyle::StageLines;
}

// Where the boards' engines show their work: the fleet's display, or the one board's own lines.
class BoardScreen {
public:
    // Only a fleet gets a display, with one row per board in board order.
    BoardScreen(const RunRequest& run, const std::vector<FleetBoard>& boards) : run(run) {
        if (run.asFleet) {
            std::vector<std::string> names;
            for (const FleetBoard& board : boards) {
                names.push_back(PortDisplayName(board.name, board.device));
            }
            display.emplace(run.err, StyleOf(run.output), names);
        }
    }

    // Throws std::bad_alloc when the engine's buffers cannot be had.
    std::unique_ptr<FlashConsole> Engine(std::size_t board) {
        const char* stage = DefaultStage(run.command);
        if (display) {
            return std::make_unique<FleetConsole>(*display, board, run.out, run.err, stage);
        }
        // Under --json the log goes to err, leaving out to the results alone.
        return std::make_unique<FlashConsole>(run.out, run.output.json ? run.err : run.out,
                                              !run.output.quiet, run.err, StyleOf(run.output),
                                              stage);
    }

    // Without a display, the tick's line is written straight to err.
    void Refresh(const std::optional<std::string>& line) {
        if (display) {
            display->Refresh();
            if (line) {
                display->SayLine(run.err, *line);
            }
        } else if (line) {
            run.err << *line << std::endl;
        }
    }

    void Close() {
        if (display) {
            display->Close();
        }
    }

private:
    const RunRequest& run;
    std::optional<FleetDisplay> display;
};

std::string FinalStatus(Command command, const BoardResult& result) {
    char time[32];
    // This gives text such as "read done in 12.3 s", or "read failed in 4.0 s: <reason>".
    std::snprintf(time, sizeof time, " in %.1f s", result.seconds);
    if (result.outcome.failure) {
        return std::string(CommandName(command)) + " failed" + time + ": " +
               result.outcome.failure->reason;
    }
    return std::string(CommandName(command)) + " done" + time;
}

// This outcome is used when the engine cannot be built, so the board fails without stopping the
// others.
CommandOutcome OutOfMemory() {
    CommandOutcome outcome;
    outcome.failure = Failure{ExitCode::BoardOrFlash, "start the engine", 0,
                              "out of memory: the two 2 MiB image buffers of the engine cannot "
                              "be allocated"};
    return outcome;
}

// A failure of the board's traffic, which a run without --fast would make differently: not a
// bad file or port, a stop, or a link that went away.
bool FastMayBeToBlame(const Failure& failure) {
    // Usage or file errors, a missing port, a stop by signal or a lost link would fail the same
    // way without --fast.
    const ExitCode code = failure.exitCode;
    return code != ExitCode::UsageOrFile && code != ExitCode::PortUnavailable &&
           code != ExitCode::Interrupted && code != ExitCode::Terminated && !failure.linkLost;
}

// One board's whole command, on its own thread with its own engine; Ctrl-C stops it at its
// next exchange.
void RunBoard(const RunRequest& run, BoardScreen& screen, std::size_t index,
              const BoardCommand& command, BoardResult& result) {
    // The time counts from before the engine is built, so the reported seconds include its setup.
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<FlashConsole> engine;
    try {
        engine = screen.Engine(index);
    } catch (const std::bad_alloc&) {
        result.outcome = OutOfMemory();
    }
    if (engine) {
        const CommandContext context{
            run.command,          run.run,      run.output, engine->CommandOut(),
            engine->CommandErr(), result.board, result.file};
        const StopOnSignal stop(*engine);
        result.outcome = command(*engine, context);
        stop.Describe(run.command, result.outcome);
        result.exchanges = engine->ExchangeCount();
    }
    // The hint is added only when a method other than Standard was used.
    if (result.outcome.failure && run.run.method != FlashMethod::Standard &&
        FastMayBeToBlame(*result.outcome.failure)) {
        result.outcome.failure->reason +=
            "; --fast was on: a run without --fast is the safe fallback";
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Finish comes after seconds is set, so the final status carries the time.
    if (engine) {
        engine->Finish(FinalStatus(run.command, result));
    }
}

} // namespace

std::vector<BoardResult> RunOnBoards(const RunRequest& run, const std::vector<FleetBoard>& boards,
                                     const BoardCommand& command,
                                     const std::function<std::optional<std::string>()>& tick) {
    // Every result's board and file are filled before any thread starts, and each thread later
    // touches only its own slot.
    std::vector<BoardResult> results(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        results[i].board = boards[i];
        // Only read on a fleet saves one file per board. Other commands share the given file.
        const bool ownFile = run.asFleet && run.command == Command::Read;
        results[i].file = ownFile ? BoardFileName(run.run.file, boards[i]) : run.run.file;
    }
    BoardScreen screen(run, boards);

    std::mutex lock;
    std::condition_variable finished;
    std::size_t running = boards.size();
    std::vector<std::thread> threads;
    threads.reserve(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        // The thread captures the locals by reference. They stay alive because every thread is
        // joined before this function returns.
        threads.emplace_back([&, i] {
            RunBoard(run, screen, i, command, results[i]);
            std::lock_guard guard(lock);
            // running is decremented under the lock, so the waiting loop cannot miss the last
            // finish.
            --running;
            finished.notify_one();
        });
    }
    {
        std::unique_lock guard(lock);
        while (running > 0) {
            // The timed wait wakes at least every 100 ms even when no board finishes, which paces
            // the redraw.
            finished.wait_for(guard, std::chrono::milliseconds(100));
            // The lock is released while drawing, so a finishing thread is not held up by the
            // display.
            guard.unlock();
            screen.Refresh(tick ? tick() : std::nullopt);
            guard.lock();
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The display is closed only after every thread is joined, so no engine draws on a closed
    // display.
    screen.Close();
    return results;
}
