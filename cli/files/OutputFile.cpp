/*
 * Writes a command's output bytes to a file in one fwrite and turns any open, write or close
 * failure into a file failure of the named step.
 */
#include "files/OutputFile.h"

#include "output/FailureText.h"

#include <cerrno>
#include <cstdio>

std::optional<Failure> WriteOutputFile(const std::string& step, const std::string& path,
                                       const std::uint8_t* data, std::size_t length) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return FileFailure(step, path, static_cast<std::uint32_t>(errno));
    }
    const bool written = std::fwrite(data, 1, length, file) == length;
    // errno is taken before fclose can change it. A failed write reports its own error, and
    // otherwise the close's error is reported.
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return FileFailure(step, path, static_cast<std::uint32_t>(written ? errno : writeError));
    }
    return std::nullopt;
}
