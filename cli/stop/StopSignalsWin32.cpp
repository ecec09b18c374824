// Ctrl-C and Ctrl-Break in the console set a manual-reset event that stays set until Arrived
// takes it, so the watcher's wait and the runs' checks both see it.
#include "stop/StopSignals.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<HANDLE> stopEvent{nullptr};

BOOL WINAPI OnConsoleControl(DWORD control) {
    if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT) {
        return FALSE; // closing the console or logging off ends the process as usual
    }
    if (const HANDLE event = stopEvent.load()) {
        SetEvent(event);
    }
    return TRUE;
}

} // namespace

StopSignals::StopSignals() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (handle == nullptr) {
        return;
    }
    stopEvent.store(handle);
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        stopEvent.store(nullptr);
        CloseHandle(handle);
        handle = nullptr;
    }
}

StopSignals::~StopSignals() {
    if (handle != nullptr) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        stopEvent.store(nullptr);
        CloseHandle(handle);
    }
}

bool StopSignals::Usable() const {
    return handle != nullptr;
}

bool StopSignals::Arrived() {
    if (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) {
        return false;
    }
    ResetEvent(handle);
    return true;
}
