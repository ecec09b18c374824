// info: identify the flash chip and describe it.
#include "BoardSessions.h"
#include "commands/Commands.h"
#include "output/ContentsText.h"
#include "output/Formatting.h"
#include "commands/ImageInput.h"
#include "commands/RunFailure.h"

namespace {

// Prints the chip's identity lines, then size and page lines that depend on the status read: the
// page mode is described only when the status was read and reported it.
void PrintChip(std::ostream& out, const FlashIdentity& chip,
               const std::optional<FlashStatus>& status) {
    out << "Flash chip:     " << chip.name << ", " << chip.chip << '\n';
    out << "Identity bytes: " << IdentityBytesText(chip.identity) << '\n';
    out << "Family:         " << chip.family << (chip.IsDataFlash() ? " (DataFlash)" : " (serial NOR)")
        << '\n';
    // True only when the status was read, the page mode is known and it is standard; an unknown
    // mode is treated as not standard.
    const bool standardPages = status && status->powerOfTwoPages && !*status->powerOfTwoPages;
    out << "Size:           " << FormatCount(chip.size) << " bytes";
    if (standardPages) {
        // The same pages hold more in their standard size; the tool uses the power-of-two one.
        const std::uint64_t pages = chip.size / chip.pageSize;
        out << " in " << FormatCount(pages) << " pages of " << chip.pageSize
            << ", as the tool uses the chip (" << FormatCount(pages * chip.standardPageSize)
            << " in its standard " << chip.standardPageSize << "-byte pages)";
    }
    out << '\n';
    // Without a status, or with a status that did not report the mode, only the page size the tool
    // uses is printed, with no mode line.
    if (!status || !status->powerOfTwoPages) {
        out << "Page size:      " << chip.pageSize << " bytes" << std::endl;
        return;
    }
    if (*status->powerOfTwoPages) {
        out << "Page size:      " << chip.pageSize << " bytes\n";
        out << "Page mode:      power-of-two pages" << std::endl;
    } else {
        // In standard mode the chip's own page size is shown, and the mode line says that program
        // changes it.
        out << "Page size:      " << chip.standardPageSize << " bytes\n";
        out << "Page mode:      standard pages; program switches the chip to " << chip.pageSize
            << "-byte pages, after which the board must be power-cycled once (a virtual board: "
            << "restarted with its --state FILE)" << std::endl;
    }
}

// As program and verify would say it: the engine's one fit check, the refusal's words.
void PrintFits(std::ostream& out, const std::string& path, const ImageInput& input,
               const FlashIdentity& chip) {
    const std::size_t size = input.image.bytes.size();
    out << "Fits:           ";
    if (ImageFitsChip(size, chip)) {
        out << "yes: " << FormatCount(size) << " of the " << chip.name << "'s "
            << FormatCount(chip.size) << " bytes" << std::endl;
    } else {
        // The failure is built only for its reason text, so the words match program's refusal; its
        // step is empty and it is not returned, so info still succeeds.
        out << "no: " << ImageLargerThanChipFailure("", path, size, chip).reason << std::endl;
    }
}

} // namespace

// The file is read first, so a bad file fails before any board is opened. The board's facts are
// then recorded in the outcome before any failure is decided, so the JSON summary carries them on
// failure too.
CommandOutcome RunInfo(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    // With JSON output nothing is printed here; the outcome's fields carry the results.
    const bool show = !context.output.json;
    std::optional<ImageInput> input;
    if (!context.file.empty()) {
        input.emplace();
        outcome.failure = ReadImageInput(context, outcome, kInfoReadStep, "used", *input);
        if (outcome.failure) {
            return outcome;
        }
    }
    if (context.board.device.empty()) { // no board, or several: the file alone
        if (show) {
            if (input) {
                DescribeImage(context.out, context.file, *input, nullptr);
            }
            // This line is printed even when no file was given.
            context.out << "Fits:           not known: no board was read to compare with"
                        << std::endl;
        }
        return outcome;
    }
    const RunOutcome run = IdentifyBoard(engine, context.board.device);
    NoteBoardFacts(run, outcome);
    outcome.bytes = run.bytes;
    if (run.status) {
        outcome.powerOfTwoPages = run.status->powerOfTwoPages;
    }
    // The failed step, if any, is turned into a failure here, after the identity, byte count and
    // page mode were already recorded.
    outcome.failure = FailureOf(run, context);
    if (!show) {
        return outcome;
    }
    if (input) { // the file's free space in the erase units of the chip found, if one was
        // run.Chip() can be null when identification failed; DescribeImage then gets the same null
        // as in the no-board case.
        DescribeImage(context.out, context.file, *input, run.Chip());
    }
    if (!outcome.failure) {
        // The chip is dereferenced only on this success path.
        PrintChip(context.out, *run.Chip(), run.status);
        if (outcome.contents) {
            context.out << "Contents:       " << ContentsText(*outcome.contents) << std::endl;
        }
        if (input) {
            PrintFits(context.out, context.file, *input, *run.Chip());
        }
    }
    return outcome;
}
