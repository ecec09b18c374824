// erase: a range of the flash, or the whole chip, erased and checked, then the FPGA restarted.
#include "EraseSession.h"
#include "commands/Commands.h"
#include "commands/RunFailure.h"
#include "output/Formatting.h"

// When eraseAll is unset, the range is the offset and length from the options, each 0 when not
// given. When it is set, no range is passed, and the success text then names the whole chip.
CommandOutcome RunErase(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    std::optional<EraseRange> range;
    if (!context.run.eraseAll) {
        range = EraseRange{context.run.offset.value_or(0), context.run.length.value_or(0)};
    }
    const RunOutcome run = EraseBoard(engine, context.board.device, range);
    // Progress is finished, and the board facts noted, before any failure is returned, so both
    // happen on failure too.
    engine.FinishProgress(run.Succeeded());
    NoteBoardFacts(run, outcome);
    outcome.failure = FailureOf(run, context);
    if (outcome.failure) {
        return outcome;
    }
    outcome.bytes = run.bytes;
    if (context.ShowResults()) {
        if (range) {
            context.out << "Erased " << FormatCount(run.bytes) << " bytes from address "
                        << FormatAddress(static_cast<std::uint32_t>(range->address));
            // When the run reports an update, the text says how many of the covered units were
            // written, for example " (3 of 16 sectors written)", or pages when the update is not
            // by sectors.
            if (run.update) {
                context.out << " (" << run.update->changedUnits << " of "
                            << run.update->coveredUnits
                            << (run.update->sectors ? " sectors" : " pages") << " written)";
            }
            context.out << "." << std::endl;
        } else {
            context.out << "Erased the whole " << (run.Chip() ? run.Chip()->name : "flash") << ": "
                        << FormatCount(run.bytes) << " bytes read back as 0xFF." << std::endl;
        }
    }
    return outcome;
}
