// Ctrl-C (SIGINT) and SIGTERM during a command on boards: the first stops every engine at its
// next exchange, so the run ends with the flash bus released, the FPGA restarted and the port
// closed; a second ends the process at once.
#pragma once

#include "core/CommandOutcome.h"
#include "core/Options.h"
#include "spartanConfig.h"

#include "stop/StopSignals.h"

class SignalStop {
public:
    // Takes the signals from their default (ending the process at once) for this thread and
    // every thread it starts afterwards: make it before the boards' threads.
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

private:
    StopSignals signals;
};

// While it lives, a signal the SignalStop in effect caught stops this engine at its next
// exchange (at once if one came already).
class StopOnSignal {
public:
    explicit StopOnSignal(spartanConfig& engine);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    // A command that ended because of the stop gets its exit code (130 for SIGINT, 143 for
    // SIGTERM) and the words for what was done and what the flash holds.
    void Describe(Command command, CommandOutcome& outcome) const;

private:
    spartanConfig& engine;
};
