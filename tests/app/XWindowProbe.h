// Reads a window's geometry and window-manager hints from the X server with the x11-utils and
// xdotool programs, so that tests see the window as the window manager has framed it.
#pragma once

#include <string>

namespace apptest::XWindowProbe {

struct Screen {
    int width = 0;
    int height = 0;
};

struct Frame {
    bool found = false;
    int x = 0; // the outer frame, in root coordinates
    int y = 0;
    int width = 0;
    int height = 0;
    bool decorated = false;        // the window manager has published its frame extents
    std::string allowedActions;    // _NET_WM_ALLOWED_ACTIONS as xprop prints it
    bool minEqualsMaxSize = false; // WM_NORMAL_HINTS fix the size
};

bool WindowManagerRunning();
Screen RootSize();
Frame FrameOf(const std::string& title); // the visible window with exactly this title

} // namespace apptest::XWindowProbe
