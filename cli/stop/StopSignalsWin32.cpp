// Ctrl-C and Ctrl-Break arrive on a thread the system starts for them; a manual-reset event set
// at the first stays set, so the watcher's wait and the runs' checks both see it. Closing the
// console or logging off ends the process as usual.
#include "stop/StopSignals.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace {

std::mutex lock;
std::function<void(int)> deliver; // to the StopSignals whose handler is installed

BOOL WINAPI OnConsoleControl(DWORD control) {
    if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    std::lock_guard guard(lock);
    if (deliver) {
        deliver(SIGINT);
    }
    return TRUE;
}

} // namespace

struct StopSignals::Watch {
    HANDLE arrived = nullptr;
};

StopSignals::StopSignals(Handler handler) : handler(std::move(handler)) {
    auto made = std::make_unique<Watch>();
    made->arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (made->arrived == nullptr) {
        return;
    }
    {
        std::lock_guard guard(lock);
        deliver = [this, event = made->arrived](int signal) {
            SetEvent(event);
            Deliver(signal);
        };
    }
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        std::lock_guard guard(lock);
        deliver = nullptr;
        CloseHandle(made->arrived);
        return;
    }
    watch = std::move(made);
}

StopSignals::~StopSignals() {
    if (watch) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        {
            std::lock_guard guard(lock);
            deliver = nullptr;
        }
        CloseHandle(watch->arrived);
    }
}

bool StopSignals::Usable() const {
    return watch != nullptr;
}

StopSignals::Handle StopSignals::Waitable() const {
    return watch ? watch->arrived : nullptr;
}
