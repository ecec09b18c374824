/*
 * Writes a file whole on Windows: the bytes go to a new hidden file beside the path, are flushed
 * to the disk and are then moved over the path. WholeFileProblem runs first, both for callers and
 * inside WriteWholeFile. System error codes are turned into errno values, and the temporary file
 * is deleted on any failure. The access setting is not used here.
 */
#include "files/WholeFile.h"

#include "files/NarrowPathWin32.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace {

// The system's reasons as the error numbers the failure text explains.
int ErrnoOf(DWORD error) {
    // Any code not listed becomes EIO.
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    default:
        return EIO;
    }
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    // "dir\\f.bin" gives "dir", "\\f.bin" keeps the root "\\", and a bare "f.bin" gives ".".
    return slash == std::wstring::npos ? L"." : path.substr(0, slash == 0 ? 1 : slash);
}

std::wstring NameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    // "dir\\f.bin" gives "f.bin". A path without a slash is its own name.
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// CREATE_NEW fails with ERROR_FILE_EXISTS when a name is taken, so up to 100 random names are
// tried. Any other failure returns at once with its own last error. Share mode 0 keeps other
// openers out while the bytes are written.
HANDLE CreateTemporary(const std::wstring& path, std::wstring& temporary) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary =
            FolderOf(path) + L"\\." + NameOf(path) + L"." + std::to_wstring(random()) + L".new";
        const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

DWORD WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // Writes go in chunks of at most 1 MiB, so each length fits a DWORD. A zero-byte write is
        // treated as a fault so the loop cannot spin.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return GetLastError();
        }
        if (written == 0) {
            return ERROR_WRITE_FAULT;
        }
        bytes.remove_prefix(written);
    }
    // The flush puts the bytes on the disk before the move can make them the file.
    return FlushFileBuffers(file) ? 0 : GetLastError();
}

} // namespace

int WholeFileProblem(const std::string& path) {
    const std::wstring wide = WidePathOf(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // Missing attributes are taken to mean nothing stands at the path, so only the folder is
    // checked.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Nothing there yet: the folder must be.
        const DWORD folder = GetFileAttributesW(FolderOf(wide).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES) {
            return ErrnoOf(GetLastError());
        }
        return (folder & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
    }
    // A reparse point is checked before the directory bit, so a link to a folder still counts as
    // replaceable.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return 0; // a link is replaced, whatever it names
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return EISDIR;
    }
    // A read-only file gives EACCES. Any other file can be replaced.
    return (attributes & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
}

int WriteWholeFile(const std::string& path, std::string_view bytes, FileAccess) {
    if (const int problem = WholeFileProblem(path)) {
        return problem;
    }
    const std::wstring wide = WidePathOf(path);
    std::wstring temporary;
    const HANDLE file = CreateTemporary(wide, temporary);
    if (file == INVALID_HANDLE_VALUE) {
        return ErrnoOf(GetLastError());
    }
    DWORD error = WriteAll(file, bytes);
    // The handle, opened without sharing, is closed before the move.
    CloseHandle(file);
    if (error == 0 && !MoveFileExW(temporary.c_str(), wide.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        // The temporary file is deleted whether the write, the flush or the move failed.
        DeleteFileW(temporary.c_str());
        return ErrnoOf(error);
    }
    return 0;
}
