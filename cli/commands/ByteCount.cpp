#include "commands/ByteCount.h"

#include <algorithm>
#include <cstdint>

std::string BytesWithSuffix(std::string& value) {
    std::string digits = value;
    std::uint64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        unit = 1024;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        unit = 1024 * 1024;
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 12 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return "N is a number of bytes, with K or M for 1,024 or 1,048,576 of them (64K, 1M), "
               "not " +
               value;
    }
    value = std::to_string(std::stoull(digits) * unit);
    return "";
}
