/*
 * Uses the visible window width of stderr's console screen buffer, Right minus Left plus one, or
 * 80 when that fails.
 */
#include "output/TerminalWidth.h"

#include <windows.h>

std::size_t TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return static_cast<std::size_t>(columns);
        }
    }
    return 80;
}
