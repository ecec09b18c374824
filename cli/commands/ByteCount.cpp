/*
 * Turns byte counts and addresses written in decimal or 0x hex, with an optional K or M suffix,
 * into numbers. BytesWithSuffix then rewrites such a value in place as plain decimal for the
 * command-line parser.
 */
#include "commands/ByteCount.h"

#include <algorithm>
#include <cctype>

namespace {

// Far past any flash this board carries, and short of overflowing a multiplication by 1M.
constexpr std::uint64_t kLargestCount = std::uint64_t{1} << 40;

} // namespace

std::optional<std::uint64_t> ParseByteCount(const std::string& text) {
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        unit = 1024;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        unit = 1024 * 1024;
        digits.pop_back();
    }
    int base = 10;
    // The suffix is stripped first, so "0x10K" is hex 0x10 times 1,024, which is 16,384; a bare
    // "0x" stays decimal and fails the digit check.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    // With at most 12 digits, the value stays within 64 bits, so stoull below cannot throw.
    const bool valid = !digits.empty() && digits.size() <= 12 &&
                       std::all_of(digits.begin(), digits.end(), [base](char c) {
                           return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                             : c >= '0' && c <= '9';
                       });
    if (!valid) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(digits, nullptr, base);
    // Dividing the limit rather than multiplying the value keeps the check itself from
    // overflowing: "2M" passes, since 2 is at most 2^40 / 1,048,576.
    if (value > kLargestCount / unit) {
        return std::nullopt;
    }
    return value * unit;
}

std::string BytesWithSuffix(std::string& value) {
    const std::optional<std::uint64_t> count = ParseByteCount(value);
    if (!count) {
        return "N is a number of bytes, decimal or 0x hex, with K or M for 1,024 or 1,048,576 "
               "of them (64K, 1M, 0x8000), not " +
               value;
    }
    value = std::to_string(*count);
    return "";
}
