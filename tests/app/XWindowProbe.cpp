/*
 * Reads the window's state from outside the process by running xprop, xwininfo and xdotool through
 * popen and parsing their text. Output returns a command's standard output with errors discarded,
 * and empty text if the pipe cannot be opened. The parsers then turn a missing label into -1.
 */
#include "XWindowProbe.h"

#include <cstdio>
#include <regex>

namespace apptest::XWindowProbe {
namespace {

std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[512];
        while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) {
            text.append(chunk, n);
        }
        pclose(pipe);
    }
    return text;
}

// The first integer after `label` in `text`, or -1.
int NumberAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) {
        return -1;
    }
    // stoi skips leading spaces and stops at the first non-digit, so "Width: 435\n" gives 435; it
    // throws if no number follows the label.
    return std::stoi(text.substr(at + label.size()));
}

std::string RegexQuoted(const std::string& text) {
    // Regex metacharacters in the title are escaped so that xdotool's name pattern, anchored
    // below, matches the title literally.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

} // namespace

bool WindowManagerRunning() {
    // xprop reports a window id only when a window manager has set this root property.
    return Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
}

Screen RootSize() {
    const std::string info = Output("xwininfo -root");
    return {NumberAfter(info, "Width:"), NumberAfter(info, "Height:")};
}

Frame FrameOf(const std::string& title) {
    Frame frame;
    const std::string ids =
        Output("xdotool search --onlyvisible --name '^" + RegexQuoted(title) + "$'");
    if (ids.empty()) {
        return frame;
    }
    // stoul reads only the first id, so when several windows match, the first one listed is used.
    const std::string id = std::to_string(std::stoul(ids));
    const std::string info = Output("xwininfo -id " + id);
    const int clientX = NumberAfter(info, "Absolute upper-left X:");
    const int clientY = NumberAfter(info, "Absolute upper-left Y:");
    const int clientWidth = NumberAfter(info, "Width:");
    const int clientHeight = NumberAfter(info, "Height:");
    // A -1 size means xwininfo printed nothing usable for that id.
    if (clientWidth < 0 || clientHeight < 0) {
        return frame;
    }
    frame.found = true;

    int left = 0, right = 0, top = 0, bottom = 0;
    const std::string extents = Output("xprop -id " + id + " _NET_FRAME_EXTENTS");
    // The extents come as left, right, top, bottom; when they cannot be parsed, all four stay
    // zero, the frame equals the client area and decorated stays false.
    if (std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left, &right,
                    &top, &bottom) == 4) {
        frame.decorated = top > 0;
    }
    frame.x = clientX - left;
    frame.y = clientY - top;
    // For example, a client at 100,130 with extents 2, 2, 28, 2 gives a frame at 98,102 that is 4
    // pixels wider and 30 pixels taller.
    frame.width = clientWidth + left + right;
    frame.height = clientHeight + top + bottom;

    frame.allowedActions = Output("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS");
    const std::string hints = Output("xprop -id " + id + " WM_NORMAL_HINTS");
    const int minWidth = NumberAfter(hints, "minimum size:");
    const int maxWidth = NumberAfter(hints, "maximum size:");
    const auto minAt = hints.find("minimum size:");
    const auto maxAt = hints.find("maximum size:");
    // The width tests come first, so substr runs only once both labels have been found; the number
    // after "by" in each part is the height.
    frame.minEqualsMaxSize =
        minWidth > 0 && minWidth == maxWidth &&
        NumberAfter(hints.substr(minAt), "by") == NumberAfter(hints.substr(maxAt), "by");
    return frame;
}

} // namespace apptest::XWindowProbe
