// convert: the raw image that program would write, saved to a file (for the window, which
// programs raw images). Needs no board.
#include "Commands.h"
#include "FailureText.h"
#include "Formatting.h"
#include "ImageInput.h"

#include <cerrno>
#include <cstdio>

namespace {

// Step names that appear in the failure line's "[step: ...]" part.
const std::string kReadStep = "read the file";
const std::string kWriteStep = "write the raw image";

// Returns nothing on success, and a FileFailure carrying the error number when the open, the write
// or the close fails.
std::optional<Failure> WriteImage(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return FileFailure(kWriteStep, path, static_cast<std::uint32_t>(errno));
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // errno is saved right after fwrite because fclose may overwrite it. When the write succeeded
    // but the close failed, the close's errno is reported instead.
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        return FileFailure(kWriteStep, path,
                           static_cast<std::uint32_t>(written ? errno : writeError));
    }
    return std::nullopt;
}

} // namespace

// ReadImageInput fills input and may add to outcome before any failure is returned. The missing
// sync word is only a warning and does not stop the convert. outcome.bytes is set only after the
// write has succeeded.
CommandOutcome RunConvert(const CommandContext& context) {
    CommandOutcome outcome;
    ImageInput input;
    outcome.failure = ReadImageInput(context, outcome, kReadStep, "converted", input);
    if (outcome.failure) {
        return outcome;
    }
    WarnWithoutSyncWord(context, outcome, input);
    outcome.failure = WriteImage(context.options.output, input.image.bytes);
    if (outcome.failure) {
        return outcome;
    }
    outcome.bytes = input.image.bytes.size();
    if (context.ShowResults()) {
        context.out << ImageSummaryLine(context.options.file, input) << '\n'
                    << "Wrote the raw image, " << FormatCount(outcome.bytes) << " bytes for flash "
                    << "address 0 onward, to " << context.options.output << "." << std::endl;
    }
    return outcome;
}
