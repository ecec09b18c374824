// read: save the flash contents from address 0 to a file, then restart the FPGA.
#include "BoardSessions.h"
#include "commands/Commands.h"
#include "output/FailureText.h"
#include "output/Formatting.h"
#include "files/OutputFile.h"
#include "commands/RunFailure.h"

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
    outcome.failure = CheckWritable(path);
    if (outcome.failure) {
        return outcome;
    }
    const RunOutcome run =
        ReadBoard(engine, context.device, context.options.length, FlashMethod::Standard);
    engine.FinishProgress(run.failedStep != RunStep::ReadFlash);
    NoteBoardFacts(run, outcome);
    outcome.failure = FailureOf(run, context);
    if (!outcome.failure) {
        outcome.failure = WriteOutputFile(kWriteStep, path, engine.ReadBack(run.bytes).data(), run.bytes);
    }
    if (!outcome.failure) {
        outcome.bytes = run.bytes;
        if (context.ShowResults()) {
            context.out << "Read " << FormatCount(run.bytes) << " bytes of the flash into " << path
                        << "." << std::endl;
        }
    }
    return outcome;
}
