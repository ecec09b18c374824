// Ctrl-C and Ctrl-Break arrive on a thread the system starts for them. Closing the console
// keeps its default: the system ends the process as soon as a handler returns.
#include "stop/SignalWatch.h"

#include <windows.h>

#include <csignal>

namespace {

BOOL WINAPI OnControlEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SignalArrived(SIGINT);
        return TRUE;
    default:
        return FALSE;
    }
}

class ConsoleControlWatch final : public SignalWatch {
public:
    ~ConsoleControlWatch() override { SetConsoleCtrlHandler(OnControlEvent, FALSE); }
};

} // namespace

std::unique_ptr<SignalWatch> WatchStopSignals() {
    if (!SetConsoleCtrlHandler(OnControlEvent, TRUE)) {
        return nullptr;
    }
    return std::make_unique<ConsoleControlWatch>();
}
