// Loading the configuration file: a raw flash image of at most kBufferSize bytes, read whole
// into fileBuffer.
#include "spartanConfig.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path as the file system takes it: UTF-8, whatever the process locale. A wide string
// holds code points here; surrogate pairs (a UTF-16 path) are joined as well.
bool WidePathToUtf8(const wchar_t* wide, std::string& utf8) {
    for (; *wide != L'\0'; ++wide) {
        char32_t c = static_cast<char32_t>(*wide);
        if (c >= 0xD800 && c <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[1]) - 0xDC00);
            ++wide;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            return false;
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// Reads until end of file or until the buffer is full; a single read may return less.
// Gives 0 and the count, or the errno of the failing read.
std::uint32_t ReadWhole(int fd, std::uint8_t* buffer, std::uint32_t capacity,
                        std::uint32_t& count) {
    count = 0;
    while (count < capacity) {
        const ssize_t n = read(fd, buffer + count, capacity - count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return static_cast<std::uint32_t>(errno);
        }
        if (n == 0) {
            break;
        }
        count += static_cast<std::uint32_t>(n);
    }
    return 0;
}

} // namespace

// Returns 0, or an errno: that of the open or the read, EILSEQ for a name that is not valid
// Unicode, EISDIR for a directory and EINVAL for anything else that is not a regular file (a
// FIFO or a device would block the read or never end). fileLength changes only on success.
std::uint32_t spartanConfig::LoadFile(const wchar_t* fileName) {
    std::string path;
    if (fileName == nullptr || !WidePathToUtf8(fileName, path)) {
        return fileName == nullptr ? ENOENT : EILSEQ;
    }
    // Non-blocking, so that opening a FIFO without a writer does not wait.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return static_cast<std::uint32_t>(errno);
    }
    struct stat info {};
    std::uint32_t rc = 0;
    std::uint32_t count = 0;
    if (fstat(fd, &info) != 0) {
        rc = static_cast<std::uint32_t>(errno);
    } else if (S_ISDIR(info.st_mode)) {
        rc = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        rc = EINVAL;
    } else {
        rc = ReadWhole(fd, fileBuffer.get(), kBufferSize, count);
    }
    close(fd);
    if (rc == 0) {
        fileLength = static_cast<std::int32_t>(count);
        // A full buffer may have left the file's tail unread: the image is the whole file.
        imageLength = count < kBufferSize
                          ? count
                          : std::max<std::uint64_t>(count, static_cast<std::uint64_t>(info.st_size));
    }
    return rc;
}
