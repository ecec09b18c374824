// Numbers as the image decoders' messages write them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace imagefile {

// 0x2C, 0x000100: offsets and addresses, at least `digits` hexadecimal digits.
inline std::string Hex(std::uint64_t value, int digits = 1) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// 212,392: byte counts.
inline std::string Count(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

} // namespace imagefile
