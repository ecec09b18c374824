#include "ComPortEnvironment.h"

#include <windows.h>

#include <cstdlib>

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

} // namespace wintest
