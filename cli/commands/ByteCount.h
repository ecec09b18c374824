// --length N, --offset A and FILE@ADDRESS: counts and addresses of bytes as people write flash
// sizes and addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Decimal or 0x hexadecimal, with an optional K (1,024) or M (1,048,576) suffix in either case:
// "64K" is 65,536, "0x10000" and "1M" are what they say. Empty for anything else, and for a
// value past 2^40.
std::optional<std::uint64_t> ParseByteCount(const std::string& text);

// The value becomes the plain decimal number; a value that is no count gives the usage error's
// words (else "").
std::string BytesWithSuffix(std::string& value);
