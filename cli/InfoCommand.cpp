// info: identify the flash chip and describe it.
#include "Commands.h"
#include "FlashSession.h"
#include "Formatting.h"

namespace {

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

} // namespace

CommandOutcome RunInfo(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    FlashSession session(engine);
    outcome.failure = session.Begin(context.portName, context.device);
    outcome.identity = session.Identity();
    std::optional<FlashStatus> status;
    if (!outcome.failure && session.Chip().HasPageModes()) {
        FlashStatus value;
        outcome.failure = session.ReadStatus(value);
        if (!outcome.failure) {
            status = value;
            outcome.powerOfTwoPages = value.powerOfTwoPages;
        }
    }
    std::optional<Failure> ending = session.End();
    if (!outcome.failure) {
        outcome.failure = ending;
    }
    if (!outcome.failure && !context.options.json) {
        PrintChip(context.out, session.Chip(), status);
    }
    return outcome;
}
