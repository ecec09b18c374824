// FILE[@ADDRESS]...: program's and verify's files, each read and decoded and placed at its
// address: the one given after @, else 0, or for Intel HEX where its records say (from its
// lowest record address on; an @ on it is a usage error). Images that overlap are refused
// before the board is touched; one past the chip's end once the chip is known, before anything
// is erased.
#pragma once

#include "commands/ImageInput.h"
#include "core/CommandContext.h"
#include "spartanConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PlacedImage {
    std::string path;
    ImageInput input;
    std::uint64_t address = 0;
    std::span<const std::uint8_t> bytes; // of input.image: what goes to the address

    std::uint64_t End() const { return address + bytes.size(); }
};

struct ImagePlacement {
    std::vector<PlacedImage> images; // in address order

    // One image at address 0: the Parts' run as ever.
    bool Plain() const { return plain; }
    std::vector<FlashRegion> Regions() const;
    // The image that holds a flash address (the first one when none does).
    const PlacedImage& At(std::uint64_t address) const;
    std::uint64_t Bytes() const;

    bool plain = false;
};

// Reads every file of the command line (verb as ReadImageInput takes it) and places it. The
// outcome's image facts are the first file's, its images every file's.
std::optional<Failure> PlaceImages(const CommandContext& context, CommandOutcome& outcome,
                                   const std::string& step, const char* verb,
                                   ImagePlacement& placement);

// "data.bin (0x100000 to 0x10FFFF)"
std::string ImageRangeText(const PlacedImage& image);

// The images that reach past the chip's end, named with their ranges; nullopt when all fit.
std::optional<Failure> PastTheChipFailure(const std::string& step, const ImagePlacement& placement,
                                          const FlashIdentity& chip, const std::string& then);
