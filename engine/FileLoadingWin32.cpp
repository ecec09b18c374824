// Loading the configuration file on Windows: a raw flash image of at most kBufferSize bytes,
// read whole into fileBuffer with one ReadFile. The wide path goes to CreateFileW unchanged, so
// names outside the ANSI code page open as they are.
#include "spartanConfig.h"

#include <windows.h>

#include <algorithm>

// Returns 0, or GetLastError's number for the open or the read; ERROR_BAD_FILE_TYPE for a name
// that leads to something other than a file on disk (a device such as COM1 or CON would block
// the read). Write sharing only: a file another program holds open for reading is refused.
// fileLength changes only on success.
std::uint32_t spartanConfig::LoadFile(const wchar_t* fileName) {
    const HANDLE file =
        CreateFileW(fileName ? fileName : L"", GENERIC_READ, FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return static_cast<std::uint32_t>(GetLastError());
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return ERROR_BAD_FILE_TYPE;
    }
    DWORD count = 0;
    const BOOL read = ReadFile(file, fileBuffer.get(), kBufferSize, &count, nullptr);
    const DWORD readError = read ? 0 : GetLastError();
    LARGE_INTEGER size{};
    const bool sized = GetFileSizeEx(file, &size) != 0;
    CloseHandle(file);
    if (!read) {
        return static_cast<std::uint32_t>(readError);
    }
    fileLength = static_cast<std::int32_t>(count);
    placedImages.reset();
    // A full buffer may have left the file's tail unread: the image is the whole file.
    imageLength = count < kBufferSize || !sized
                      ? count
                      : std::max<std::uint64_t>(count, static_cast<std::uint64_t>(size.QuadPart));
    return 0;
}
