// How many columns the terminal on stderr has, so that redrawn lines never wrap.
#pragma once

#include <cstddef>

// 80 when it cannot be told.
std::size_t TerminalWidth();
