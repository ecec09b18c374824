// Loading an image that the front end has read and decoded itself.
#include "spartanConfig.h"

#include <algorithm>

std::uint32_t spartanConfig::LoadImage(std::span<const std::uint8_t> image) {
    const std::size_t length = std::min<std::size_t>(image.size(), kBufferSize);
    std::copy_n(image.begin(), length, fileBuffer.get());
    fileLength = static_cast<std::int32_t>(length);
    imageLength = image.size();
    return 0;
}
