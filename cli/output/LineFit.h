// A redrawn line cut to the terminal's width, so that it never wraps (a wrapped line moves the
// lines below it, and the next redraw leaves its first rows behind).
#pragma once

#include <cstddef>
#include <string>

// The line as it stands when it is narrower than width (0: no limit). Else its longest start
// that ends with a field, when two fields or more fit (fields are parted by two spaces:
// "Programming  45%  12,000/70,000 bytes  5.2 KiB/s  0:02 left"); else with a word; else cut
// inside the first word. Always narrower than width, so the cursor stays on the line.
std::string FitToWidth(const std::string& line, std::size_t width);
