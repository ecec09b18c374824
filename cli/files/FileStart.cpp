/*
 * Reads at most a limit of bytes from the start of a regular file and reports the file's whole
 * size. The opened descriptor is checked with fstat before any read, so a folder, FIFO or device
 * is refused and nothing is read from it. Only a regular file gets a buffer and a read.
 */
#include "files/FileStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Fills bytes from fd and retries a read that a signal interrupts. End of file (read gives 0) ends
// the loop with error 0, and bytes is shrunk to what arrived, so a file that shrank after fstat
// yields fewer bytes without an error.
int ReadUpTo(int fd, std::vector<std::uint8_t>& bytes) {
    std::size_t count = 0;
    int error = 0;
    while (count < bytes.size()) {
        const auto n = read(fd, bytes.data() + count, static_cast<unsigned>(bytes.size() - count));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        count += static_cast<std::size_t>(n);
    }
    bytes.resize(count);
    return error;
}

} // namespace

int ReadFileStart(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                  std::uint64_t& fileSize) {
    const int fd = OpenToRead(path);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else {
        fileSize = static_cast<std::uint64_t>(info.st_size);
        // A 10 MiB file with a limit of 4096 gets a 4096-byte buffer, while fileSize stays the
        // whole 10 MiB.
        bytes.resize(static_cast<std::size_t>(std::min(fileSize, limit)));
        error = ReadUpTo(fd, bytes);
    }
    close(fd);
    return error;
}
