/*
 * Turns the whole-file helpers' integer error codes into failures named by the step: zero means no
 * failure, and any other value becomes a file failure carrying that code.
 */
#include "commands/OutputFile.h"

#include "files/WholeFile.h"
#include "output/FailureText.h"

namespace {

std::optional<Failure> FailureOf(const std::string& step, const std::string& path, int error) {
    if (error == 0) {
        return std::nullopt;
    }
    return FileFailure(step, path, static_cast<std::uint32_t>(error));
}

} // namespace

std::optional<Failure> OutputFileProblem(const std::string& step, const std::string& path) {
    return FailureOf(step, path, WholeFileProblem(path));
}

std::optional<Failure> WriteOutputFile(const std::string& step, const std::string& path,
                                       const std::uint8_t* data, std::size_t length) {
    // The caller's bytes are viewed as characters in place, not copied.
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    return FailureOf(step, path, WriteWholeFile(path, bytes));
}
