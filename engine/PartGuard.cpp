#include "PartGuard.h"

#include "ConfigurationStream.h"
#include "UpdateJob.h"

namespace {

const char* PartOf(std::span<const std::uint8_t> image) {
    const auto idcode = imagefile::FindIdcode(image);
    return idcode ? imagefile::PartOfIdcode(*idcode) : nullptr;
}

} // namespace

std::optional<PartChange> FindPartChange(std::span<const std::uint8_t> flashStart,
                                         std::span<const std::uint8_t> imageStart) {
    const char* flashPart = PartOf(flashStart);
    const char* imagePart = PartOf(imageStart);
    if (flashPart == nullptr || imagePart == nullptr || std::string(flashPart) == imagePart) {
        return std::nullopt;
    }
    return PartChange{flashPart, imagePart};
}

// Only an image at address 0 is a configuration the FPGA loads, and only then are the units read
// the flash's start.
std::optional<PartChange> spartanConfig::UpdateJob::CheckPart() const {
    if (image.address != 0 || firstUnit != 0) {
        return std::nullopt;
    }
    return FindPartChange(flash.first(UnitAddress(endUnit)), image.bytes);
}
