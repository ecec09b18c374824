// info: identify the flash chip and describe it.
#include "Commands.h"
#include "FlashSession.h"
#include "Formatting.h"
#include "ImageInput.h"

namespace {

// Without a status, or with a status whose page mode is unknown, only the chip's page size is
// printed. In power-of-two mode pageSize is printed. In standard mode standardPageSize is printed,
// with a note on the switch and the power cycle that program will need.
void PrintChip(std::ostream& out, const FlashIdentity& chip,
               const std::optional<FlashStatus>& status) {
    out << "Flash chip:     " << chip.name << ", " << chip.chip << '\n';
    out << "Identity bytes: " << IdentityBytesText(chip.identity) << '\n';
    out << "Family:         " << chip.family << (chip.IsDataFlash() ? " (DataFlash)" : " (serial NOR)")
        << '\n';
    out << "Size:           " << FormatCount(chip.size) << " bytes\n";
    if (!status || !status->powerOfTwoPages) {
        out << "Page size:      " << chip.pageSize << " bytes" << std::endl;
        return;
    }
    if (*status->powerOfTwoPages) {
        out << "Page size:      " << chip.pageSize << " bytes\n";
        out << "Page mode:      power-of-two pages" << std::endl;
    } else {
        out << "Page size:      " << chip.standardPageSize << " bytes\n";
        out << "Page mode:      standard pages; program switches the chip to " << chip.pageSize
            << "-byte pages, after which the board must be power-cycled once" << std::endl;
    }
}

// An image exactly the chip's size fits. For example, 2,000,000 bytes on a 2,097,152-byte chip
// prints yes.
void PrintFits(std::ostream& out, const ImageInput& input, const FlashIdentity& chip) {
    const std::size_t size = input.image.bytes.size();
    out << "Fits:           ";
    if (size <= chip.size) {
        out << "yes: " << FormatCount(size) << " of the " << chip.name << "'s "
            << FormatCount(chip.size) << " bytes" << std::endl;
    } else {
        out << "no: " << FormatCount(size) << " bytes, the " << chip.name << " holds "
            << FormatCount(chip.size) << std::endl;
    }
}

} // namespace

// Works with a file alone, a board alone or both. The file is read and described before the board
// is touched, so a bad file fails without opening the port.
CommandOutcome RunInfo(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const bool show = !context.options.json;
    std::optional<ImageInput> input;
    if (!context.options.file.empty()) {
        input.emplace();
        outcome.failure = ReadImageInput(context, outcome, "read the file", "used", *input);
        if (outcome.failure) {
            return outcome;
        }
        if (show) {
            DescribeImage(context.out, context.options.file, *input);
        }
    }
    if (context.device.empty()) { // no board present: the file alone
        if (show) {
            // Only the file is described here; the session is never begun.
            context.out << "Fits:           not known: no board found to compare with" << std::endl;
        }
        return outcome;
    }
    FlashSession session(engine);
    outcome.failure = session.Begin(context.portName, context.device);
    // Recorded even when Begin failed after reading the identity, as happens for an unsupported
    // chip.
    outcome.identity = session.Identity();
    std::optional<FlashStatus> status;
    // Chip() is dereferenced only after Begin succeeded, and the status is read only for chips
    // that have page modes.
    if (!outcome.failure && session.Chip().HasPageModes()) {
        FlashStatus value;
        outcome.failure = session.ReadStatus(value);
        if (!outcome.failure) {
            status = value;
            outcome.powerOfTwoPages = value.powerOfTwoPages;
        }
    }
    // End runs after every Begin, failed or not. Its failure is reported only when nothing failed
    // earlier, so the first cause is kept.
    std::optional<Failure> ending = session.End();
    if (!outcome.failure) {
        outcome.failure = ending;
    }
    // Nothing about the chip is printed unless the whole session succeeded, End included.
    if (!outcome.failure && show) {
        PrintChip(context.out, session.Chip(), status);
        if (input) {
            PrintFits(context.out, *input, session.Chip());
        }
    }
    return outcome;
}
