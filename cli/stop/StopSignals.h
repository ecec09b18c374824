// Ctrl-C (SIGINT) and SIGTERM (on Windows Ctrl-C and Ctrl-Break) turned from the end of the
// process into something the command decides on: each is handed to the handler on an ordinary
// thread, never inside a signal handler, and from the first on the waitable handle is set for a
// wait that must also end on it. POSIX: the signals are blocked in the thread that makes this
// and every thread it starts afterwards, and read from a signalfd by a thread of their own; they
// stay blocked until the process ends, so one more cannot end it before it has said how it
// ended. Windows: the console's control handler; closing the console keeps its default.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

class StopSignals {
public:
#ifdef _WIN32
    using Handle = void*; // an event, set from the first signal on
#else
    using Handle = int; // a descriptor, readable from the first signal on
#endif
    using Handler = std::function<void(int signal)>;

    // Make it before the threads it is to cover start.
    explicit StopSignals(Handler handler);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the system will not hand the signals on: they keep their default.
    bool Usable() const;
    // Whether a signal has come.
    bool Arrived() const {
        return count.load() > 0;
    }
    Handle Waitable() const;

private:
    struct Watch; // the system's side
    void Deliver(int signal);

    Handler handler;
    std::atomic<int> count{0};
    std::unique_ptr<Watch> watch;
};
