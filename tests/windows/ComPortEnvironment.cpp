#include "ComPortEnvironment.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace wintest {

std::string BoardPort() {
    const char* port = std::getenv("OSTRUM_TEST_PORT");
    return port ? port : "";
}

int BoardPortNumber() {
    const std::string port = BoardPort();
    return port.size() > 3 ? std::atoi(port.c_str() + 3) : 0;
}

std::string BoardDevice() {
    return "\\\\.\\" + BoardPort();
}

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Nothing signals a count reached, so the driver's count is looked at every millisecond.
bool WaitUntilInputQueued(std::intptr_t port, unsigned count, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(reinterpret_cast<HANDLE>(port), &errors, &status))
            return false;
        if (status.cbInQue >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace wintest
