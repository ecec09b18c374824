// The configuration file a command was given (.bin, .bit, .mcs/.hex), read and decoded into the
// raw image for flash address 0 before the board is touched.
#pragma once

#include "core/CommandContext.h"
#include "FlashIdentity.h"
#include "ConfigurationStream.h"
#include "ImageFormats.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// The step info names when its file cannot be read.
constexpr const char* kInfoReadStep = "read the file";

struct ImageInput {
    std::uint64_t fileSize = 0;
    // The whole image, whatever its size: the engine refuses one larger than the chip before
    // anything is erased, naming its real size.
    imagefile::DecodedImage image;
};

// Reads FILE and decodes it as --format says or as its first bytes show. Refused as a file
// error: a file that cannot be read or is not a regular file, one that does not decode (the
// decoder's words, naming the offset or the line), and an empty image (verb: "written",
// "compared").
std::optional<Failure> ReadImageInput(const CommandContext& context, CommandOutcome& outcome,
                                      const std::string& step, const char* verb, ImageInput& input);
// The same for a file of several (program and verify take more than one).
std::optional<Failure> ReadImageInput(const CommandContext& context, const std::string& path,
                                      CommandOutcome& outcome, const std::string& step,
                                      const char* verb, ImageInput& input);

// program, verify and info FILE read their file before any board is looked for, so that a missing
// or broken file is told first (in the words the command itself would use), whatever boards
// are present.
std::optional<Failure> CheckImageFileFirst(Command command, const RunOptions& run,
                                           const OutputOptions& output);

// A bitstream for a part the board does not carry, or one whose header names another part than
// the IDCODE its data writes (damaged or mislabelled): program refuses it before the port is
// opened.
std::optional<Failure> CheckBoardPart(const CommandContext& context, const std::string& step,
                                      const ImageInput& input);
std::optional<Failure> CheckBoardPart(const std::string& path, const std::string& step,
                                      const ImageInput& input);
// The part a .bit's data is for (by its IDCODE) when its header names another; empty when they
// agree, or either is not known.
std::optional<std::string> MislabelledPart(const imagefile::DecodedImage& image);
// A warning (not an error) when the FPGA finds no sync word in the image's first bytes.
void WarnWithoutSyncWord(const CommandContext& context, CommandOutcome& outcome,
                         const ImageInput& input);
void WarnWithoutSyncWord(const CommandContext& context, const std::string& path,
                         CommandOutcome& outcome, const ImageInput& input);

// The file in one line, shown before a run of a .bit or .mcs file.
std::string ImageSummaryLine(const std::string& path, const ImageInput& input);
// The file described in lines ("Bitstream:", "Part:", ...), as info shows it; what it holds with
// free space counted in the chip's erase units (64 KiB without one).
void DescribeImage(std::ostream& out, const std::string& path, const ImageInput& input,
                   const FlashIdentity* chip);

// What the summary reports of the file.
ImageFacts FactsOf(const ImageInput& input);

// The image is larger than the chip on the board, where it would wrap around: refused before
// anything is erased or read, naming both sizes.
Failure ImageLargerThanChipFailure(const std::string& step, const std::string& path,
                                   std::uint64_t imageSize, const FlashIdentity& chip);
