/*
 * Asks stderr's terminal for its column count with an ioctl, falling back to 80.
 */
#include "output/TerminalWidth.h"

#include <sys/ioctl.h>
#include <unistd.h>

std::size_t TerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}
