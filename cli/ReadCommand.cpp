// read: save the flash contents from address 0 to a file, then restart the FPGA.
#include "Commands.h"
#include "FailureText.h"
#include "FlashSession.h"
#include "Formatting.h"
#include "OutputFile.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

const std::string kWriteStep = "write the file";

// Whether the file can be written, asked before the board is touched.
std::optional<Failure> CheckWritable(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return FileFailure(kWriteStep, path, EISDIR);
    }
    if (std::filesystem::exists(path, error)) {
        if (access(path.c_str(), W_OK) != 0) {
            return FileFailure(kWriteStep, path, static_cast<std::uint32_t>(errno));
        }
        return std::nullopt;
    }
    std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    if (access(directory.c_str(), W_OK) != 0) {
        return FileFailure(kWriteStep, path, static_cast<std::uint32_t>(errno));
    }
    return std::nullopt;
}

} // namespace

CommandOutcome RunRead(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string& path = context.options.file;
    // Checked before the session starts, so a bad output path costs nothing on the board.
    outcome.failure = CheckWritable(path);
    if (outcome.failure) {
        return outcome;
    }

    FlashSession session(engine);
    outcome.failure = session.Begin(context.portName, context.device);
    outcome.identity = session.Identity();
    std::uint32_t length = 0;
    if (!outcome.failure) {
        const std::uint32_t chipSize = session.Chip().size;
        // Without --length the whole chip is read; a longer length is a usage failure before any
        // read.
        length = context.options.length.value_or(chipSize);
        if (length > chipSize) {
            outcome.failure =
                UsageFailure("read the flash", "--length " + FormatCount(length) +
                                                   " is more than the " + session.Chip().name +
                                                   " holds (" + FormatCount(chipSize) + " bytes)");
        }
    }
    if (!outcome.failure) {
        outcome.failure = session.ReadFlash(length);
        // Closes the progress line as completed only when the read succeeded.
        engine.FinishProgress(!outcome.failure);
    }
    // End runs after any Begin; its failure counts only if nothing failed before it.
    std::optional<Failure> ending = session.End();
    if (!outcome.failure) {
        outcome.failure = ending;
    }
    if (!outcome.failure) {
        // Written only after the FPGA has restarted and the port is closed, from the engine's
        // read-back buffer, so a file error leaves the board running.
        outcome.failure = WriteOutputFile(kWriteStep, path, engine.readBuffer.get(), length);
    }
    if (!outcome.failure) {
        outcome.bytes = length;
        if (context.ShowResults()) {
            context.out << "Read " << FormatCount(length) << " bytes of the flash into " << path
                        << "." << std::endl;
        }
    }
    return outcome;
}
