// convert: the raw image that program would write, saved to a file (for the window, which
// programs raw images). Needs no board.
#include "commands/Commands.h"
#include "output/FailureText.h"
#include "output/Formatting.h"
#include "commands/ImageInput.h"
#include "commands/OutputFile.h"

namespace {

// The step names that failures from each half of the command carry.
const std::string kReadStep = "read the file";
const std::string kWriteStep = "write the raw image";

} // namespace

// Reads and decodes FILE, warns on a missing or bit-reversed sync word, then writes the decoded
// bytes to OUTPUT. A failure in reading or writing returns at once, before bytes is set.
CommandOutcome RunConvert(const CommandContext& context) {
    CommandOutcome outcome;
    ImageInput input;
    outcome.failure = ReadImageInput(context, outcome, kReadStep, "converted", input);
    if (outcome.failure) {
        return outcome;
    }
    WarnWithoutSyncWord(context, outcome, input);
    outcome.failure = WriteOutputFile(kWriteStep, context.run.output, input.image.bytes.data(),
                                      input.image.bytes.size());
    if (outcome.failure) {
        return outcome;
    }
    // The count is the decoded image's size, not the input file's size.
    outcome.bytes = input.image.bytes.size();
    if (context.ShowResults()) {
        context.out << ImageSummaryLine(context.file, input) << '\n'
                    << "Wrote the raw image, " << FormatCount(outcome.bytes) << " bytes for flash "
                    << "address 0 onward, to " << context.run.output << "." << std::endl;
    }
    return outcome;
}
