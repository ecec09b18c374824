// The system PATH as a list of folders separated by ';': adding the install folder at its end and
// taking exactly that entry out again, leaving every other entry (and empty ones) as it was.
// Plain strings of any length: the installer's own string functions stop at 1,024 characters,
// and a PATH cut there would lose the user's folders.
#pragma once

#include <string>

namespace path_list {

// Whether PATH holds FOLDER, compared as Windows compares paths: letters in either case, a
// trailing backslash and surrounding quotes ignored.
bool Contains(const std::wstring& path, const std::wstring& folder);

// PATH with FOLDER added at its end (PATH unchanged when it already holds it).
std::wstring WithFolder(const std::wstring& path, const std::wstring& folder);

// PATH without the entries that are FOLDER; every other entry and separator stays.
std::wstring WithoutFolder(const std::wstring& path, const std::wstring& folder);

} // namespace path_list
