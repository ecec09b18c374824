// The platform's side of SignalStop: SIGINT and SIGTERM (on Windows Ctrl-C, Ctrl-Break and the
// console closing) handed to SignalArrived on an ordinary thread, never inside a signal handler.
#pragma once

#include <memory>

class SignalWatch {
public:
    virtual ~SignalWatch() = default; // the signals are no longer handed on
};

// Starts handing the signals on; null when the system will not, and they keep their default.
std::unique_ptr<SignalWatch> WatchStopSignals();

// SignalStop's: what a signal does.
void SignalArrived(int signal);
