// The file's folder watched with ReadDirectoryChangesW: one overlapped read is always under way,
// so changes made while a run goes on are kept by the system and seen by the next wait.
#include "files/FileSettleWatcher.h"

#include "files/NarrowPathWin32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace {

// Everything that can leave the file with other contents: written, replaced, made or removed.
constexpr DWORD kFileEvents = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                              FILE_NOTIFY_CHANGE_CREATION;

// File names compare as Windows compares them: letters in either case.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

struct FileSettleWatcher::DirectoryWatch {
    HANDLE directory = INVALID_HANDLE_VALUE;
    HANDLE changed = nullptr; // set when the read under way has finished
    OVERLAPPED overlapped{};
    alignas(DWORD) std::uint8_t buffer[32 * 1024];
    std::wstring name;

    ~DirectoryWatch() {
        if (directory != INVALID_HANDLE_VALUE) {
            CancelIoEx(directory, &overlapped);
            DWORD ignored = 0;
            GetOverlappedResult(directory, &overlapped, &ignored, TRUE);
            CloseHandle(directory);
        }
        if (changed != nullptr) {
            CloseHandle(changed);
        }
    }

    bool StartRead() {
        ResetEvent(changed);
        overlapped = OVERLAPPED{};
        overlapped.hEvent = changed;
        return ReadDirectoryChangesW(directory, buffer, sizeof buffer, FALSE, kFileEvents, nullptr,
                                     &overlapped, nullptr) != 0;
    }
};

FileSettleWatcher::FileSettleWatcher(std::string watched, std::chrono::milliseconds settle)
    : path(std::move(watched)), settle(settle) {
    const std::filesystem::path file(path);
    directory = file.has_parent_path() ? file.parent_path().string() : ".";
    name = file.filename().string();
}

FileSettleWatcher::~FileSettleWatcher() = default;

std::optional<std::string> FileSettleWatcher::Start() {
    watch = std::make_unique<DirectoryWatch>();
    watch->name = WidePathOf(name);
    watch->changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watch->changed == nullptr) {
        return "the change notification cannot be used: error " + std::to_string(GetLastError());
    }
    watch->directory = CreateFileW(
        WidePathOf(directory).c_str(), FILE_LIST_DIRECTORY,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (watch->directory == INVALID_HANDLE_VALUE || !watch->StartRead()) {
        return "the folder " + directory + " cannot be watched: error " +
               std::to_string(GetLastError());
    }
    return std::nullopt;
}

FileSettleWatcher::Wake FileSettleWatcher::WaitForSettledChange(StopSignals::Handle stop) {
    bool folderGone = false;
    bool changed = false;
    if (WaitForSingleObject(watch->changed, 0) == WAIT_OBJECT_0) {
        changed = DrainEvents(folderGone);
    }
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
        if (folderGone) {
            return Wake::Lost;
        }
        DWORD timeoutMs = INFINITE; // nothing to wait for but the next change
        if (changed) {
            const auto left = settle - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - quietSince);
            timeoutMs = static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0));
        }
        const HANDLE handles[] = {stop, watch->changed};
        const DWORD ready = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
        if (ready == WAIT_OBJECT_0) {
            return Wake::Interrupted;
        }
        if (ready == WAIT_OBJECT_0 + 1) {
            if (DrainEvents(folderGone)) {
                changed = true;
                quietSince = std::chrono::steady_clock::now();
            }
            continue;
        }
        if (ready != WAIT_TIMEOUT) {
            return Wake::Lost;
        }
        if (changed) {
            if (FileIsThere()) {
                return Wake::Settled;
            }
            changed = false; // removed and not written again (yet)
        }
    }
}

// The finished read's records, then the next read started. A read that fails, or cannot be
// started again, means the folder is gone (removed or renamed away).
bool FileSettleWatcher::DrainEvents(bool& folderGone) {
    DWORD length = 0;
    if (!GetOverlappedResult(watch->directory, &watch->overlapped, &length, FALSE)) {
        folderGone = true;
        return false;
    }
    // No records: more changes than the buffer holds; one of them may have been the file's.
    bool concernsFile = length == 0;
    for (DWORD offset = 0; offset < length;) {
        const auto* record =
            reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch->buffer + offset);
        const std::wstring changedName(record->FileName,
                                       record->FileNameLength / sizeof(wchar_t));
        concernsFile = concernsFile || SameName(changedName, watch->name);
        if (record->NextEntryOffset == 0) {
            break;
        }
        offset += record->NextEntryOffset;
    }
    if (!watch->StartRead()) {
        folderGone = true;
    }
    return concernsFile;
}

bool FileSettleWatcher::FileIsThere() const {
    const DWORD attributes = GetFileAttributesW(WidePathOf(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
