// A file name as main() receives it on Windows (the ANSI code page) in the wide form the
// system's file functions take.
#pragma once

#include <string>

std::wstring WidePathOf(const std::string& narrow);
