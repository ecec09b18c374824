/*
 * Edits PATH as text, entry by entry: Split cuts it at every ';' and keeps empty entries, and
 * Normal gives the form in which Contains and WithoutFolder compare each non-empty entry with the
 * folder. WithFolder appends only when Contains finds no match, and it inserts before any trailing
 * separators: "A;B;" becomes "A;B;F;", which WithoutFolder turns back into "A;B;".
 */
#include "PathList.h"

#include <algorithm>
#include <cwctype>
#include <vector>

namespace path_list {
namespace {

// n separators give n + 1 entries, empty ones included: "A;;B" gives A, "", B, and an empty PATH
// gives one empty entry.
std::vector<std::wstring> Split(const std::wstring& path) {
    std::vector<std::wstring> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(L';', start);
        entries.push_back(path.substr(start, end - start));
        if (end == std::wstring::npos) {
            return entries;
        }
        start = end + 1;
    }
}

// One pair of surrounding quotes goes first, then trailing slashes, then the case, so "C:\Tools\"
// in quotes becomes c:\tools.
std::wstring Normal(std::wstring entry) {
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
        entry = entry.substr(1, entry.size() - 2);
    }
    // "C:\Tools\" is "C:\Tools"; a drive's root "C:\" keeps its backslash.
    while (entry.size() > 3 && (entry.back() == L'\\' || entry.back() == L'/')) {
        entry.pop_back();
    }
    std::transform(entry.begin(), entry.end(), entry.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return entry;
}

} // namespace

bool Contains(const std::wstring& path, const std::wstring& folder) {
    const std::wstring wanted = Normal(folder);
    for (const std::wstring& entry : Split(path)) {
        // Empty entries never match, so an empty folder is never found.
        if (!entry.empty() && Normal(entry) == wanted) {
            return true;
        }
    }
    return false;
}

std::wstring WithFolder(const std::wstring& path, const std::wstring& folder) {
    if (Contains(path, folder)) {
        return path;
    }
    // Before any trailing separators, so that taking it out again gives PATH back exactly.
    const std::size_t end = path.find_last_not_of(L';') + 1; // 0 when all are separators
    if (end == 0) {
        return folder + path;
    }
    return path.substr(0, end) + L";" + folder + path.substr(end);
}

std::wstring WithoutFolder(const std::wstring& path, const std::wstring& folder) {
    const std::wstring unwanted = Normal(folder);
    std::wstring kept;
    bool first = true;
    for (const std::wstring& entry : Split(path)) {
        if (!entry.empty() && Normal(entry) == unwanted) {
            continue;
        }
        // Kept entries stay as written and are joined by single ';': "A;F;B" becomes "A;B", and
        // every entry equal to the folder goes.
        kept += (first ? L"" : L";") + entry;
        first = false;
    }
    return kept;
}

} // namespace path_list
