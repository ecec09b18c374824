// ostrum-path-entry add|remove FOLDER: adds the install folder to the system PATH or takes its
// entry out, for the installer and its uninstaller (which run it from their temporary folder).
// The value is read and written whole, at any length, keeping its registry type (REG_EXPAND_SZ
// keeps %SystemRoot% and the like unexpanded), and read back after writing.
// Exit codes: 0 changed, 3 nothing to change (already there, or not there), 1 failed (the value
// is then as it was).
#include "PathList.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>

namespace {

constexpr int kChanged = 0;
constexpr int kFailed = 1;
constexpr int kUnchanged = 3;

constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kValueName[] = L"Path";

struct PathValue {
    std::wstring text;
    DWORD type = REG_EXPAND_SZ;
};

// The whole value, however long; nothing when it cannot be read as text. A missing value is an
// empty PATH.
std::optional<PathValue> ReadPath(HKEY key) {
    PathValue value;
    std::wstring buffer(1024, L'\0');
    for (;;) {
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LONG status = RegQueryValueExW(key, kValueName, nullptr, &value.type,
                                             reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (status == ERROR_FILE_NOT_FOUND) {
            return PathValue{};
        }
        if (status == ERROR_MORE_DATA) {
            buffer.resize(bytes / sizeof(wchar_t) + 2);
            continue;
        }
        if (status != ERROR_SUCCESS || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) {
            return std::nullopt;
        }
        buffer.resize(bytes / sizeof(wchar_t));
        while (!buffer.empty() && buffer.back() == L'\0') {
            buffer.pop_back();
        }
        value.text = buffer;
        return value;
    }
}

bool WritePath(HKEY key, const PathValue& value) {
    const DWORD bytes = static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, kValueName, 0, value.type,
                          reinterpret_cast<const BYTE*>(value.text.c_str()), bytes) ==
           ERROR_SUCCESS;
}

// Programs started from now on (Explorer's new command prompts) see the new PATH.
void AnnounceChange() {
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG, 5000,
                        nullptr);
}

int Edit(bool add, const std::wstring& folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      &key) != ERROR_SUCCESS) {
        return kFailed;
    }
    int result = kFailed;
    if (const std::optional<PathValue> old = ReadPath(key)) {
        PathValue changed = *old;
        changed.text = add ? path_list::WithFolder(old->text, folder)
                           : path_list::WithoutFolder(old->text, folder);
        if (changed.text == old->text) {
            result = kUnchanged;
        } else if (WritePath(key, changed)) {
            const std::optional<PathValue> check = ReadPath(key);
            if (check && check->text == changed.text) {
                result = kChanged;
            } else {
                WritePath(key, *old); // never leave a PATH other than the one meant
            }
        }
    }
    RegCloseKey(key);
    if (result == kChanged) {
        AnnounceChange();
    }
    return result;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (std::wcscmp(argv[1], L"add") != 0 && std::wcscmp(argv[1], L"remove") != 0) ||
        argv[2][0] == L'\0' || std::wcschr(argv[2], L';') != nullptr) {
        return kFailed;
    }
    return Edit(std::wcscmp(argv[1], L"add") == 0, argv[2]);
}
