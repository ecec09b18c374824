/*
 * Places each image file of program and verify on the flash. Each file is read through
 * ReadImageInput, then set at its @ address, at 0, or, for Intel HEX, at its lowest record
 * address, with the bytes below that dropped. PlaceImages sorts the images by address and refuses
 * neighbours that overlap. PastTheChipFailure later compares each image's end with the chip size.
 * ImagePlacement then answers which image holds an address, how many bytes there are in all, and
 * which regions go on as FlashRegion.
 */
#include "commands/ImagePlacement.h"

#include "output/FailureText.h"
#include "output/Formatting.h"

#include <algorithm>

namespace {

std::string AddressText(std::uint64_t address) {
    // Addresses above 32 bits are clamped to 0xFFFFFFFF, so FormatAddress, which takes 32 bits,
    // shows no wrapped value.
    return FormatAddress(static_cast<std::uint32_t>(std::min<std::uint64_t>(address, 0xFFFFFFFF)));
}

std::optional<Failure> Place(const ImageArgument& argument, const std::string& step,
                             PlacedImage& image) {
    const imagefile::DecodedImage& decoded = image.input.image;
    std::span<const std::uint8_t> bytes = decoded.bytes;
    if (const auto& hex = decoded.intelHex) {
        if (argument.address) {
            return UsageFailure(step, argument.path +
                                          " is Intel HEX, whose records say where its bytes go: "
                                          "give it without @ADDRESS");
        }
        // The decoded HEX image runs from address 0, so the bytes below the lowest record are
        // skipped. With lowestAddress 0x100000 and 0x110000 decoded bytes, 0x10000 bytes are
        // placed at 0x100000. Clamping to the size keeps subspan in range.
        const std::size_t lowest = std::min<std::size_t>(hex->lowestAddress, bytes.size());
        image.address = lowest;
        image.bytes = bytes.subspan(lowest);
        return std::nullopt;
    }
    // Every other format keeps all its bytes, at the @ address or else 0.
    image.address = argument.address.value_or(0);
    image.bytes = bytes;
    return std::nullopt;
}

} // namespace

std::vector<FlashRegion> ImagePlacement::Regions() const {
    std::vector<FlashRegion> regions;
    for (const PlacedImage& image : images) {
        regions.push_back({image.address, image.bytes});
    }
    return regions;
}

const PlacedImage& ImagePlacement::At(std::uint64_t address) const {
    for (const PlacedImage& image : images) {
        // Each image covers the half-open range [address, End()). front() needs at least one
        // image, which a successful PlaceImages leaves.
        if (address >= image.address && address < image.End()) {
            return image;
        }
    }
    return images.front();
}

std::uint64_t ImagePlacement::Bytes() const {
    std::uint64_t bytes = 0;
    for (const PlacedImage& image : images) {
        // HEX images count without their skipped leading bytes.
        bytes += image.bytes.size();
    }
    return bytes;
}

std::string ImageRangeText(const PlacedImage& image) {
    // End() - 1 is the last byte, so "a.bin (0x0 to 0xFFFF)" means 0x10000 bytes from 0.
    return image.path + " (" + AddressText(image.address) + " to " + AddressText(image.End() - 1) +
           ")";
}

std::optional<Failure> PlaceImages(const CommandContext& context, CommandOutcome& outcome,
                                   const std::string& step, const char* verb,
                                   ImagePlacement& placement) {
    // A reused placement starts empty.
    placement.images.clear();
    // watch names its one file as the other commands do.
    const std::vector<ImageArgument> arguments =
        context.run.images.empty() ? std::vector<ImageArgument>{{context.file, std::nullopt}}
                                   : context.run.images;
    for (const ImageArgument& argument : arguments) {
        PlacedImage image;
        image.path = argument.path;
        if (auto failure =
                ReadImageInput(context, argument.path, outcome, step, verb, image.input)) {
            return failure;
        }
        if (auto failure = Place(argument, step, image)) {
            return failure;
        }
        placement.images.push_back(std::move(image));
    }
    if (placement.images.empty()) {
        return UsageFailure(step, "name the image file to use");
    }
    // The facts and the image list are recorded in command-line order, before sorting; plain is
    // also decided before the sort.
    outcome.image = FactsOf(placement.images.front().input);
    for (const PlacedImage& image : placement.images) {
        outcome.images.push_back({image.path, image.address, image.bytes.size()});
    }
    placement.plain = placement.images.size() == 1 && placement.images.front().address == 0;
    // stable_sort keeps command-line order among equal addresses. Such images still overlap, since
    // none is empty, so they are refused below.
    std::stable_sort(
        placement.images.begin(), placement.images.end(),
        [](const PlacedImage& a, const PlacedImage& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < placement.images.size(); ++i) {
        const PlacedImage& before = placement.images[i - 1];
        const PlacedImage& after = placement.images[i];
        // After sorting, only neighbours need checking: a.bin at 0 with 0x20000 bytes and b.bin at
        // 0x10000 overlap because 0x10000 < 0x20000.
        if (after.address < before.End()) {
            return UsageFailure(step, ImageRangeText(before) + " and " + ImageRangeText(after) +
                                          " overlap: nothing was erased; place them apart");
        }
    }
    return std::nullopt;
}

std::optional<Failure> PastTheChipFailure(const std::string& step, const ImagePlacement& placement,
                                          const FlashIdentity& chip, const std::string& then) {
    std::string past;
    for (const PlacedImage& image : placement.images) {
        // An image that ends exactly at chip.size fits. Every image past the end is named, joined
        // by commas, and then is appended to the text.
        if (image.End() > chip.size) {
            past += (past.empty() ? "" : ", ") + ImageRangeText(image);
        }
    }
    if (past.empty()) {
        return std::nullopt;
    }
    Failure failure =
        UsageFailure(step, past + " reaches past the end of the " + chip.name + " on the board (" +
                               FormatCount(chip.size) + " bytes, up to " +
                               AddressText(chip.size - 1) + ")" + then);
    // The result code matches the one ImageLargerThanChipFailure sets.
    failure.resultCode = result::kImageLargerThanChip;
    return failure;
}
