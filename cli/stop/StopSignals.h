// Ctrl-C (and SIGTERM, or the console's Ctrl-Break on Windows) turned into something a wait can
// watch instead of the end of the process, so that watch finishes a run under way rather than
// cutting off a board's flash halfway. POSIX: the signals are blocked in every thread and read
// from a signalfd; they stay blocked until the process ends, so one more that arrived cannot end
// it before it has said how it ended. Windows: a console control handler sets an event.
#pragma once

class StopSignals {
public:
#ifdef _WIN32
    using Handle = void*; // an event, set while a stop request waits to be taken
#else
    using Handle = int; // a descriptor, readable while a signal waits to be read
#endif

    // Must be made before the boards' threads start (POSIX: they inherit the signal block).
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Usable() const;
    // Takes one stop request that has arrived; false when none has.
    bool Arrived();
    // For a wait that must also end on a stop request.
    Handle Waitable() const { return handle; }

private:
    Handle handle;
};
