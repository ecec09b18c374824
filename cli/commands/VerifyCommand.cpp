// verify: read back the flash each file covers, compare it, restart the FPGA.
#include "BoardSessions.h"
#include "ConfigurationRun.h"
#include "commands/Commands.h"
#include "commands/ImagePlacement.h"
#include "commands/RunFailure.h"
#include "output/FailureText.h"
#include "output/Formatting.h"

namespace {

// With one plain image the usual failure text serves. With placed images, a too-large image or a
// difference found while comparing is told in terms of the file that covers that address.
std::optional<Failure> VerifyFailure(const RunOutcome& run, const CommandContext& context,
                                     const ImagePlacement& placement) {
    const std::string step = RunStepName(run.failedStep);
    if (placement.Plain()) {
        return FailureOf(run, context);
    }
    // Only with a known chip can an image be measured against it; when PastTheChipFailure finds
    // nothing, the difference and general cases follow.
    if (run.cause.IsEngine(result::kImageLargerThanChip) && run.Chip()) {
        if (auto failure = PastTheChipFailure(step, placement, *run.Chip(), "; nothing was read")) {
            return failure;
        }
    }
    // Only a difference found at the compare step is told per file: placement.At names the image
    // whose range holds the address.
    if (run.firstDifference && run.failedStep == RunStep::CompareFlash) {
        return DiffersFailure(step, placement.At(run.firstDifference->address).path,
                              *run.firstDifference, run.result);
    }
    return FailureOf(run, context);
}

} // namespace

CommandOutcome RunVerify(FlashConsole& engine, const CommandContext& context) {
    CommandOutcome outcome;
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    ImagePlacement placement;
    outcome.failure = PlaceImages(context, outcome, loadStep, "compared", placement);
    // A placement failure ends the command before the board is touched.
    if (outcome.failure) {
        return outcome;
    }
    const std::vector<FlashRegion> regions = placement.Regions();
    const RunOutcome run =
        placement.Plain()
            ? VerifyBoard(engine, context.board.device, regions.front().bytes, context.run.method)
            : VerifyBoard(engine, context.board.device, regions, context.run.method);
    // The progress is closed with false only when reading the flash failed.
    engine.FinishProgress(run.failedStep != RunStep::ReadFlash);
    // With placed images the count is what the placement covers, not what the run reports.
    outcome.bytes = placement.Plain() ? run.bytes : placement.Bytes();
    NoteBoardFacts(run, outcome);
    outcome.failure = VerifyFailure(run, context, placement);
    if (!outcome.failure && context.ShowResults()) {
        for (const PlacedImage& image : placement.images) {
            // Address 0 is printed as "0" rather than through FormatAddress.
            context.out << "The flash matches " << image.path << ": "
                        << FormatCount(image.bytes.size()) << " bytes from address "
                        << (image.address == 0
                                ? std::string("0")
                                : FormatAddress(static_cast<std::uint32_t>(image.address)))
                        << "." << std::endl;
        }
    }
    return outcome;
}
