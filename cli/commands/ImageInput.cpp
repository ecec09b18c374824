/*
 * Reads a configuration file of at most 32 MiB, takes its format from --format or from its first
 * bytes, decodes it into the raw image and refuses, as file errors, input that is unreadable,
 * oversized, undecodable or empty. CheckImageFileFirst runs these same reads before any board is
 * chosen, on a context whose output is discarded. For program it also checks each bitstream's part
 * name against IsBoardPart and against the IDCODE found in its data. The remaining helpers warn
 * about a missing or bit-reversed sync word, and turn a decoded image into the one-line summary,
 * the info listing and the facts the report keeps.
 */
#include "commands/ImageInput.h"

#include "commands/ImagePlacement.h"
#include "files/FileStart.h"
#include "output/ContentsText.h"
#include "output/FailureText.h"
#include "output/Formatting.h"
#include "ResultCodes.h"

#include "ConfigurationRun.h"

#include <cerrno>
#include <sstream>
#include <vector>

namespace {

// Far above any configuration file of this board (a 2 MiB image as Intel HEX is about 6 MB),
// so that a wrong file costs no more memory than this.
constexpr std::uint64_t kLargestDecodedFile = 32u << 20;

// Reads at most `limit` bytes of a regular file; gives the file's size as well.
std::optional<Failure> ReadImageFile(const std::string& step, const std::string& path,
                                     std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                                     std::uint64_t& fileSize) {
    // An empty path is refused before any read, with ENOENT as its error number.
    if (path.empty()) {
        return Failure{ExitCode::UsageOrFile, step, ENOENT,
                       "the file name is empty: name the image file to use"};
    }
    // ReadFileStart gives an errno-style code. EINVAL is read as "not a regular file", and any
    // other nonzero code becomes a file failure naming the path. fileSize is the file's whole size
    // even when only limit bytes are read.
    const int error = ReadFileStart(path, limit, bytes, fileSize);
    if (error == EINVAL) {
        return Failure{ExitCode::UsageOrFile, step, EINVAL,
                       path + " is not a regular file but a FIFO, a device or a socket: name "
                              "the image file itself"};
    }
    if (error != 0) {
        return FileFailure(step, path, static_cast<std::uint32_t>(error));
    }
    return std::nullopt;
}

// A warning is said at once, even with --quiet, and kept with the notes for the summary.
void Warn(const CommandContext& context, CommandOutcome& outcome, const std::string& text) {
    // The err line carries the "ostrum-flash: warning: " prefix, while the kept note has only
    // "warning: ".
    context.err << "ostrum-flash: warning: " << text << '\n' << std::flush;
    outcome.notes.push_back("warning: " + text);
}

// These words appear in failures, summaries and info output; "file" covers a value outside the
// three formats.
const char* FormatWord(imagefile::Format format) {
    switch (format) {
    case imagefile::Format::Raw:
        return "raw image";
    case imagefile::Format::Bitstream:
        return "bitstream (.bit)";
    case imagefile::Format::IntelHex:
        return "Intel HEX (.mcs)";
    }
    return "file";
}

} // namespace

std::optional<Failure> ReadImageInput(const CommandContext& context, CommandOutcome& outcome,
                                      const std::string& step, const char* verb,
                                      ImageInput& input) {
    // The single-file form reads context.file.
    return ReadImageInput(context, context.file, outcome, step, verb, input);
}

std::optional<Failure> ReadImageInput(const CommandContext& context, const std::string& path,
                                      CommandOutcome& outcome, const std::string& step,
                                      const char* verb, ImageInput& input) {
    std::vector<std::uint8_t> bytes;
    if (auto failure = ReadImageFile(step, path, kLargestDecodedFile, bytes, input.fileSize)) {
        return failure;
    }
    // A --format value wins over detection, which sees only the bytes read, at most the cap.
    const imagefile::Format format =
        context.run.format.value_or(imagefile::DetectFormat(bytes));
    // Only a non-raw file past the cap is refused here: a 40 MB .mcs fails with EFBIG, naming its
    // full size from fileSize.
    if (format != imagefile::Format::Raw && input.fileSize > bytes.size()) {
        return Failure{ExitCode::UsageOrFile, step, EFBIG,
                       path + " is " + FormatCount(input.fileSize) + " bytes: far larger than a " +
                           FormatWord(format) + " of this board's largest flash"};
    }
    // A decoding failure has error number 0 and ends with the decoder's own message after the
    // format word.
    imagefile::Decoding decoding = imagefile::DecodeImage(bytes, format);
    if (!decoding.Succeeded()) {
        return Failure{ExitCode::UsageOrFile, step, 0,
                       path + " is not a valid " + FormatWord(format) + ": " +
                           decoding.error.message};
    }
    input.image = std::move(*decoding.image);
    // An empty image is refused both when the file itself is empty (fileSize 0) and when it
    // decodes to no bytes; the verb fills "no byte would be written".
    if (input.image.bytes.empty()) {
        // Programming nothing would still erase the configuration the board holds.
        return Failure{ExitCode::UsageOrFile, step, 0,
                       path + (input.fileSize == 0 ? " is empty" : " holds no image data") +
                           ": no byte would be " + verb + "; choose the configuration image"};
    }
    // Facts are recorded only once every check has passed.
    outcome.image = FactsOf(input);
    return std::nullopt;
}

std::optional<Failure> CheckImageFileFirst(Command command, const RunOptions& run,
                                           const OutputOptions& output) {
    // The step and verb match what the command itself uses, so these early failures read like the
    // command's own. Commands other than program, verify and info FILE check nothing here.
    const std::string loadStep = RunStepName(RunStep::LoadFile);
    std::string step;
    const char* verb = "";
    switch (command) {
    case Command::Program:
        step = loadStep;
        verb = "written";
        break;
    case Command::Verify:
        step = loadStep;
        verb = "compared";
        break;
    case Command::Info:
        if (run.file.empty()) {
            return std::nullopt;
        }
        step = kInfoReadStep;
        verb = "used";
        break;
    default:
        return std::nullopt;
    }
    std::ostringstream unused; // nothing is said: the command says it all again on its board
    const FleetBoard noBoard;
    // The context has an empty FleetBoard, both streams point at one discarded buffer, and the
    // outcome is dropped on return: only the failure matters.
    const CommandContext context{command, run, output, unused, unused, noBoard, run.file};
    CommandOutcome outcome;
    if (command == Command::Program || command == Command::Verify) {
        // Every file, placed: overlapping files are refused here too.
        ImagePlacement placement;
        std::optional<Failure> failure = PlaceImages(context, outcome, step, verb, placement);
        for (const PlacedImage& image : placement.images) {
            // CheckBoardPart runs only for program and only while no failure has been found, so
            // the first failure, from placement or from a part, is the one returned.
            if (!failure && command == Command::Program) {
                failure = CheckBoardPart(image.path, step, image.input);
            }
        }
        return failure;
    }
    ImageInput input;
    // info FILE reads its one file without placement.
    return ReadImageInput(context, outcome, step, verb, input);
}

std::optional<Failure> CheckBoardPart(const CommandContext& context, const std::string& step,
                                      const ImageInput& input) {
    return CheckBoardPart(context.file, step, input);
}

std::optional<Failure> CheckBoardPart(const std::string& path, const std::string& step,
                                      const ImageInput& input) {
    const auto& header = input.image.bitstream;
    // Only bitstreams carry a header, so raw and Intel HEX images pass unchecked.
    if (!header) {
        return std::nullopt;
    }
    if (!imagefile::IsBoardPart(header->partName)) {
        return Failure{ExitCode::UsageOrFile, step, 0,
                       path + " is a bitstream for the " + header->partName +
                           ", not for the board's XC3S FPGA (part names such as 3s400pq208 or "
                           "3s500efg320); nothing was erased: make the bitstream for the board's "
                           "part"};
    }
    // The part name is checked first; the header-against-IDCODE comparison runs only for a part
    // IsBoardPart accepts.
    if (const auto data = MislabelledPart(input.image)) {
        return Failure{ExitCode::UsageOrFile, step, 0,
                       path + " is damaged or mislabelled: its header names the part " +
                           header->partName + ", its configuration data is for the " + *data +
                           " (by its IDCODE); nothing was sent to the board"};
    }
    return std::nullopt;
}

std::optional<std::string> MislabelledPart(const imagefile::DecodedImage& image) {
    if (!image.bitstream) {
        return std::nullopt;
    }
    const std::string device = imagefile::DeviceOfPartName(image.bitstream->partName);
    const auto idcode = imagefile::FindIdcode(image.bytes);
    const char* part = idcode ? imagefile::PartOfIdcode(*idcode) : nullptr;
    // A device that cannot be derived from the header, no IDCODE in the data, an IDCODE with no
    // known part, or a match (string content against the C string) all give nullopt.
    if (device.empty() || part == nullptr || device == part) {
        return std::nullopt;
    }
    return std::string(part);
}

void WarnWithoutSyncWord(const CommandContext& context, CommandOutcome& outcome,
                         const ImageInput& input) {
    WarnWithoutSyncWord(context, context.file, outcome, input);
}

void WarnWithoutSyncWord(const CommandContext& context, const std::string& path,
                         CommandOutcome& outcome, const ImageInput& input) {
    // Only a warning: the outcome's failure is left as it was, so the command goes on.
    switch (imagefile::FindSyncWord(input.image.bytes)) {
    case imagefile::SyncWord::Found:
        break;
    case imagefile::SyncWord::Missing:
        Warn(context, outcome,
             path + " holds no configuration sync word (AA 99 55 66) in its first " +
                 std::to_string(imagefile::kSyncSearchLength) +
                 " bytes: the FPGA will not configure from this image");
        break;
    case imagefile::SyncWord::BitReversed:
        Warn(context, outcome,
             path + " holds the configuration sync word bit-reversed (55 99 AA 66): the image "
                    "was made for a PROM that shifts each byte out the other way round, and the "
                    "FPGA will not configure from it; make the PROM file for an SPI flash, "
                    "without bit swapping");
        break;
    }
}

std::string ImageSummaryLine(const std::string& path, const ImageInput& input) {
    const imagefile::DecodedImage& image = input.image;
    // A raw file gives just "PATH: raw image; N bytes for the flash". A bitstream adds its part,
    // design, optional user id, date and time. Intel HEX adds its record count and lowest address.
    std::string line = path + ": " + FormatWord(image.format);
    if (const auto& header = image.bitstream) {
        line += " for " + header->partName + ", design " + header->designName;
        if (!header->userId.empty()) {
            line += " (user id " + header->userId + ")";
        }
        line += ", " + header->date + " " + header->time;
    }
    if (const auto& hex = image.intelHex) {
        line += ", " + FormatCount(hex->dataRecords) + " data records from address " +
                FormatAddress(hex->lowestAddress);
    }
    return line + "; " + FormatCount(image.bytes.size()) + " bytes for the flash";
}

void DescribeImage(std::ostream& out, const std::string& path, const ImageInput& input,
                   const FlashIdentity* chip) {
    const imagefile::DecodedImage& image = input.image;
    out << "File:           " << path << '\n';
    // The Format line shows the file's own size and the Image line the decoded size, so for a .mcs
    // the two differ.
    out << "Format:         " << FormatWord(image.format) << ", " << FormatCount(input.fileSize)
        << " bytes\n";
    if (const auto& header = image.bitstream) {
        out << "Design:         " << header->designName << '\n';
        out << "User id:        " << (header->userId.empty() ? "none" : header->userId) << '\n';
        out << "Part:           " << header->partName
            << (imagefile::IsBoardPart(header->partName) ? " (XC3S series, as on the board)"
                                                         : " (not the board's XC3S series)");
        // A part/IDCODE mismatch is added to the same Part line.
        if (const auto data = MislabelledPart(image)) {
            out << "; but its data is for the " << *data << ": damaged or mislabelled";
        }
        out << '\n';
        out << "Date:           " << header->date << ' ' << header->time << '\n';
        out << "Data:           " << FormatCount(header->dataLength) << " bytes from offset "
            << FormatAddress(header->dataOffset) << '\n';
    }
    if (const auto& hex = image.intelHex) {
        out << "Records:        " << FormatCount(hex->dataRecords) << " data records, "
            << FormatCount(hex->dataBytes) << " bytes from address "
            << FormatAddress(hex->lowestAddress) << "; gaps hold 0xFF\n";
    }
    out << "Image:          " << FormatCount(image.bytes.size()) << " bytes from address 0\n";
    out << "Sync word:      ";
    switch (imagefile::FindSyncWord(image.bytes)) {
    case imagefile::SyncWord::Found:
        out << "AA 99 55 66 in the first bytes: the FPGA can configure from it\n";
        break;
    case imagefile::SyncWord::Missing:
        out << "none in the first " << imagefile::kSyncSearchLength
            << " bytes: the FPGA will not configure from it\n";
        break;
    case imagefile::SyncWord::BitReversed:
        out << "bit-reversed (55 99 AA 66): made for a PROM, the FPGA will not configure from it\n";
        break;
    }
    // chip may be null when no chip is known; FileContentsOn receives it as given.
    out << "Contents:       " << ContentsText(FileContentsOn(FactsOf(input), chip)) << '\n';
}

ImageFacts FactsOf(const ImageInput& input) {
    // FindSyncWord and DescribeContents scan the bytes again on each call. The fields follow
    // ImageFacts' member order.
    return {input.image.format,
            input.fileSize,
            input.image.bytes.size(),
            input.image.bitstream,
            input.image.intelHex,
            imagefile::FindSyncWord(input.image.bytes),
            imagefile::DescribeContents(input.image.bytes)};
}

Failure ImageLargerThanChipFailure(const std::string& step, const std::string& path,
                                   std::uint64_t imageSize, const FlashIdentity& chip) {
    // The failure carries kImageLargerThanChip as its result code, and names the image size, the
    // chip's name, size and chip type.
    return Failure{ExitCode::UsageOrFile, step, result::kImageLargerThanChip,
                   path + ": the image is " + FormatCount(imageSize) + " bytes, more than the " +
                       chip.name + " on the board holds (" + FormatCount(chip.size) + " bytes, a " +
                       chip.chip + ") and would wrap around inside it"};
}
