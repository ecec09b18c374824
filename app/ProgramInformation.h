// What ostrum-config answers on the command line instead of opening its window.
#pragma once

#include <optional>
#include <string>

// The text --help or --version asks for (--help first when both are given), or nothing when
// neither is among the arguments: then the window opens, and other arguments are ignored.
std::optional<std::string> InformationAskedFor(int argc, const char* const* argv);
