/*
 * Checks the image file named in the options before the board is touched. The path must open for
 * reading, be a regular file and hold at least one byte. Each refusal comes back as a Failure,
 * either with exit code UsageOrFile and its own message or as a file failure carrying the errno. A
 * file larger than the engine's buffer is not refused; a note says that only the first kBufferSize
 * bytes count.
 */
#include "ImageFile.h"

#include "FailureText.h"
#include "Formatting.h"
#include "spartanConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::optional<Failure> CheckImageFile(const CommandContext& context, CommandOutcome& outcome,
                                      const std::string& step, const char* verb) {
    const std::string& path = context.options.file;
    // Refused before open, with the ENOENT an empty path would give, but with a message that says
    // what to do.
    if (path.empty()) {
        return Failure{ExitCode::UsageOrFile, step, ENOENT,
                       "the file name is empty: name the image file to use"};
    }
    // Non-blocking, so that opening a FIFO that nobody writes to does not wait for ever.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return FileFailure(step, path, static_cast<std::uint32_t>(errno));
    }
    struct stat info {};
    const int statResult = fstat(fd, &info);
    // errno is taken before close, which could overwrite it.
    const int statError = errno;
    close(fd);
    if (statResult != 0) {
        return FileFailure(step, path, static_cast<std::uint32_t>(statError));
    }
    // Directories get EISDIR rather than the general refusal below.
    if (S_ISDIR(info.st_mode)) {
        return FileFailure(step, path, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return Failure{
            ExitCode::UsageOrFile, step, EINVAL,
            path + " is not a regular file but a FIFO, a device or a socket: name the image "
                   "file itself"};
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size == 0) {
        // Programming nothing would still erase the configuration the board holds.
        return Failure{ExitCode::UsageOrFile, step, 0,
                       path + " is empty: no byte would be " + verb +
                           "; choose the configuration image"};
    }
    // An oversized file goes on with a note on the outcome rather than a failure.
    if (size > spartanConfig::kBufferSize) {
        context.Note(outcome, path + " is " + FormatCount(size) + " bytes; only the first " +
                                  FormatCount(spartanConfig::kBufferSize) + " bytes are " + verb);
    }
    return std::nullopt;
}
