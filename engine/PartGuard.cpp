#include "PartGuard.h"

#include "ConfigurationStream.h"
#include "UpdateJob.h"

#include <algorithm>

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
// from 0 on the flash's start.
std::optional<PartChange> spartanConfig::UpdateJob::CheckPart() const {
    const auto atZero = std::find_if(planned.begin(), planned.end(),
                                     [](const FlashRegion& image) { return image.address == 0; });
    if (atZero == planned.end() || units.empty() || units.front() != 0) {
        return std::nullopt;
    }
    std::uint32_t run = 1; // the units read from 0 on without a gap
    while (run < units.size() && units[run] == run) {
        ++run;
    }
    return FindPartChange(flash.first(UnitAddress(run)), atZero->bytes);
}
