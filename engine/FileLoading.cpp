// Loading the configuration file: a raw flash image of at most kBufferSize bytes, read whole
// into fileBuffer.
#include "spartanConfig.h"
#include "WideText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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
        placedImages.reset();
        // A full buffer may have left the file's tail unread: the image is the whole file.
        imageLength = count < kBufferSize
                          ? count
                          : std::max<std::uint64_t>(count, static_cast<std::uint64_t>(info.st_size));
    }
    return rc;
}
