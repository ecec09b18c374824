/*
 * Converts an ANSI-code-page path to UTF-16, asking for the length first and then filling a buffer
 * of that size.
 */
#include "files/NarrowPathWin32.h"

#include <windows.h>

std::wstring WidePathOf(const std::string& narrow) {
    if (narrow.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide.data(), size);
    // The length counts the terminator. A failed conversion (size 0) leaves one null, so the
    // result is empty.
    wide.resize(wide.find(L'\0'));
    return wide;
}
