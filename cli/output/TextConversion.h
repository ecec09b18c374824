// The engine speaks in wide strings; terminals and file names here are UTF-8.
#pragma once

#include <string>
#include <string_view>

std::string WideToUtf8(std::wstring_view text);
// Malformed input bytes become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
