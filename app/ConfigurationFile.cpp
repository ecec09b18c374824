/*
 * Examines a file picked for programming and returns one of three results: an empty
 * ConfigurationFile when the file cannot be read or its first bytes are not a recognised image
 * format; a Refused one with a message when it looks like a HEX file or bitstream but is too
 * large, does not decode, or is a bitstream for another part; or a Decoded one carrying the
 * configuration bytes and a line describing them. ImageLargerThanChipLine builds a separate
 * message from a finished run whose image did not fit the flash chip.
 */
#include "ConfigurationFile.h"

#include "engine/ResultCodes.h"
#include "images/ImageFormatText.h"
#include "images/ImageFormats.h"

#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

// Far above any configuration file of the board (a 2 MiB image as Intel HEX is about 6 MB).
constexpr wxFileOffset kLargestDecodedFile = 32 << 20;

std::wstring Wide(const std::string& text) {
    return wxString::FromUTF8(text).ToStdWstring();
}

// The name is wrapped in double quotes as it stands; quotes inside it are not escaped.
std::wstring Quoted(const wxString& name) {
    return L"\"" + name.ToStdWstring() + L"\"";
}

ConfigurationFile Refused(std::wstring why) {
    return {ConfigurationFile::Kind::Refused, {}, std::move(why)};
}

// Only bitstreams carry a design and part name, so an image without one is described as Intel HEX.
std::wstring WhatWasFound(const imagefile::DecodedImage& image) {
    const std::wstring size = Wide(imagefile::Count(image.bytes.size()));
    if (image.bitstream) {
        return L"Bitstream file: design \"" + Wide(image.bitstream->designName) + L"\", part " +
               Wide(image.bitstream->partName) + L", " + size + L" bytes of configuration data";
    }
    return L"Intel HEX file: " + size + L" bytes of configuration data";
}

} // namespace

ConfigurationFile ExamineConfigurationFile(const wxString& path, const wxString& name) {
    if (!wxFileName::FileExists(path)) {
        return {}; // a folder, a device, a FIFO or nothing at all: LoadFile refuses it
    }
    wxLogNull quiet; // the toolkit would show its own message box for a file it cannot open
    wxFile file(path);
    const wxFileOffset length = file.IsOpened() ? file.Length() : wxInvalidOffset;
    if (length == wxInvalidOffset) {
        return {};
    }
    // A file over the cap is still read up to 32 MiB so that its format can be detected and it can
    // be refused by name. For example, a 40 MiB HEX file reads 32 MiB here and is then refused at
    // the size check. A 0-byte file skips the read and goes to DetectFormat empty.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(length, kLargestDecodedFile)));
    if (!bytes.empty() &&
        file.Read(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return {};
    }

    const imagefile::Format format = imagefile::DetectFormat(bytes);
    // Raw means no known format, so the file is left to the plain load path with an empty result.
    if (format == imagefile::Format::Raw) {
        return {};
    }
    const std::wstring kind = Wide(imagefile::FormatName(format));
    if (length > kLargestDecodedFile) {
        return Refused(Quoted(name) + L" looks like " + kind + L" but is far too large for one; "
                       L"nothing was programmed.");
    }
    imagefile::Decoding decoding = imagefile::DecodeImage(bytes, format);
    if (!decoding.Succeeded()) {
        return Refused(Quoted(name) + L" is not a valid " + kind + L" file (" +
                       Wide(decoding.error.message) + L"); nothing was programmed.");
    }
    imagefile::DecodedImage& image = *decoding.image;
    // A HEX image has no bitstream record, so only bitstreams are checked against the board's
    // part.
    if (image.bitstream && !imagefile::IsBoardPart(image.bitstream->partName)) {
        return Refused(Quoted(name) + L" is a bitstream for part " +
                       Wide(image.bitstream->partName) +
                       L", not for the XC3S series this board carries; nothing was programmed.");
    }
    // The description is built before image.bytes is moved out, because WhatWasFound reads its
    // size.
    std::wstring found = WhatWasFound(image);
    return {ConfigurationFile::Kind::Decoded, std::move(image.bytes), std::move(found)};
}

// Returns an empty string unless the engine's cause is kImageLargerThanChip and the chip was
// identified, since the message needs the chip's name and size.
std::wstring ImageLargerThanChipLine(const RunOutcome& outcome) {
    const FlashIdentity* chip = outcome.Chip();
    if (!outcome.cause.IsEngine(result::kImageLargerThanChip) || chip == nullptr) {
        return {};
    }
    return L"The image is " + Wide(imagefile::Count(outcome.bytes)) + L" bytes, more than the " +
           Wide(chip->name) + L" on the board holds (" + Wide(imagefile::Count(chip->size)) +
           L" bytes); nothing was erased.";
}
