/*
 * Links the signals, caught through StopSignals, to the engines of the command under way, through
 * state shared under one mutex. While a SignalStop lives and its signals are usable, the first
 * SIGINT or SIGTERM is recorded and every registered engine is asked to stop. An engine that
 * registers after that is stopped at once. A second signal prints a warning and ends the process
 * at once with 128 plus the signal number. StopOnSignal registers one engine for its lifetime, and
 * its Describe rewrites a stop-requested failure into the signal's exit code and words for what
 * the flash now holds.
 */
#include "fleet/SignalStop.h"

#include "ResultCodes.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the signals reach: the engines of the command under way, and the first signal.
struct StopState {
    // True only between a SignalStop with usable signals being built and its destruction.
    bool watching = false;
    // Zero means no signal yet; otherwise it holds the first signal's number.
    int caught = 0;
    // Raw pointers, each removed by its StopOnSignal's destructor before the engine goes.
    std::vector<spartanConfig*> engines;
};

std::mutex lock;
StopState state;

// SIGINT (2) gives 130 and SIGTERM (15) gives 143.
int ExitCodeOf(int signal) {
    return 128 + signal; // as a shell reports a command a signal ended
}

// Any signal other than SIGINT is named SIGTERM.
const char* SignalName(int signal) {
    return signal == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM";
}

void SignalArrived(int signal) {
    std::lock_guard guard(lock);
    if (!state.watching) {
        return; // the command has ended: its exit code stands
    }
    // Only the first signal asks the engines to stop; they end at their next exchange and hand the
    // board back.
    if (state.caught == 0) {
        state.caught = signal;
        for (spartanConfig* engine : state.engines) {
            engine->RequestStop();
        }
        std::fputs("\nostrum-flash: stopping at the next exchange, then handing the board back; "
                   "Ctrl-C again ends at once\n",
                   stderr);
        std::fflush(stderr);
        return;
    }
    // The second: the user does not want to wait until the board is handed back.
    std::fputs("\nostrum-flash: ended at once by a second signal: the board may still hold its "
               "FPGA in restart; any ostrum-flash command on it (info) hands it back\n",
               stderr);
    std::fflush(stderr);
    // _Exit runs no destructors, so no engine gets to release the board, which the message warns
    // about.
    std::_Exit(ExitCodeOf(signal));
}

} // namespace

SignalStop::SignalStop() : signals(SignalArrived) {
    std::lock_guard guard(lock);
    // Each SignalStop starts afresh: no signal caught and no engines.
    state = StopState{signals.Usable(), 0, {}};
}

SignalStop::~SignalStop() {
    std::lock_guard guard(lock);
    // From here on, SignalArrived ignores signals and Describe finds none.
    state.watching = false;
}

StopOnSignal::StopOnSignal(spartanConfig& engine) : engine(engine) {
    std::lock_guard guard(lock);
    // Without a watching SignalStop the engine is not registered; the destructor's erase then
    // finds nothing.
    if (!state.watching) {
        return;
    }
    state.engines.push_back(&engine);
    // A signal that came before this engine registered stops it right away.
    if (state.caught != 0) {
        engine.RequestStop();
    }
}

StopOnSignal::~StopOnSignal() {
    std::lock_guard guard(lock);
    auto& engines = state.engines;
    // Removes every entry for this engine's address.
    engines.erase(std::remove(engines.begin(), engines.end(), &engine), engines.end());
}

void StopOnSignal::Describe(Command command, CommandOutcome& outcome) const {
    int signal = 0;
    {
        std::lock_guard guard(lock);
        signal = state.watching ? state.caught : 0;
    }
    // Only a failure with the stop-requested code, after a signal caught while watching, is
    // rewritten; any other outcome stands as it is.
    if (signal == 0 || !outcome.failure || outcome.failure->resultCode != result::kStopRequested) {
        return;
    }
    Failure& failure = *outcome.failure;
    failure.exitCode = static_cast<ExitCode>(ExitCodeOf(signal));
    failure.reason = std::string("stopped by ") + SignalName(signal) +
                     " before its next exchange: the flash bus was released, the FPGA restarted "
                     "and the port closed; ";
    const FlashStage stage = engine.Stage();
    // Commands other than program and erase never write to the flash. Program or erase stopped at
    // Idle or Identifying had not started erasing. Past that, erase leaves the flash partly erased
    // and program leaves it partly written. For example, SIGTERM during an erase's Erasing stage
    // gives exit code 143 and "run erase again".
    if (command != Command::Program && command != Command::Erase) {
        failure.reason += command == Command::Read
                              ? "nothing was written, neither to the flash nor to the file"
                              : "nothing was written to the flash";
    } else if (stage == FlashStage::Idle || stage == FlashStage::Identifying) {
        failure.reason += "nothing was erased: the flash is as it was";
    } else if (command == Command::Erase) {
        failure.reason += "the flash is partly erased: run erase again";
    } else {
        failure.reason += "the flash is partly written, so the FPGA may not configure from it: "
                          "run program again";
    }
}
