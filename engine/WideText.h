// Wide strings (the engine's log lines and file names) as UTF-8, whatever the process locale.
#pragma once

#include <string>

// Appends the UTF-8 of wide to utf8. A wide string holds code points here; surrogate pairs (a
// UTF-16 string, as on Windows) are joined as well. A lone surrogate or a value beyond U+10FFFF
// becomes U+FFFD and makes the answer false (no file has such a name).
bool WidePathToUtf8(const wchar_t* wide, std::string& utf8);
