// Loading an image that the front end has read and decoded itself, whole or in pieces at their
// addresses.
#include "spartanConfig.h"

#include <algorithm>

// Copies at most kBufferSize bytes, but imageLength keeps the full size; clearing placedImages
// makes LoadedRanges report one range from 0.
std::uint32_t spartanConfig::LoadImage(std::span<const std::uint8_t> image) {
    const std::size_t length = std::min<std::size_t>(image.size(), kBufferSize);
    std::copy_n(image.begin(), length, fileBuffer.get());
    fileLength = static_cast<std::int32_t>(length);
    imageLength = image.size();
    placedImages.reset();
    return 0;
}

// Each image is clipped to the buffer, so one starting past kBufferSize copies nothing and adds no
// range, yet still raises imageLength to its end. Example: address 0x1000 with 16 bytes adds
// {0x1000, 16}.
std::uint32_t spartanConfig::LoadImages(std::span<const FlashRegion> images) {
    placedImages.emplace();
    imageLength = 0;
    for (const FlashRegion& image : images) {
        const std::uint64_t start = std::min<std::uint64_t>(image.address, kBufferSize);
        const std::uint64_t end = std::min<std::uint64_t>(image.End(), kBufferSize);
        std::copy_n(image.bytes.begin(), end - start, fileBuffer.get() + start);
        if (end > start) {
            placedImages->push_back(
                {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end - start)});
        }
        imageLength = std::max(imageLength, image.End());
    }
    fileLength = static_cast<std::int32_t>(std::min<std::uint64_t>(imageLength, kBufferSize));
    return 0;
}

// Without placed images, a single range from 0 over fileLength.
std::vector<FlashRange> spartanConfig::LoadedRanges() const {
    if (placedImages) {
        return *placedImages;
    }
    return {{0, static_cast<std::uint32_t>(std::max(fileLength, 0))}};
}
