/*
 * Turns counts, rates, durations, result codes, flash addresses and identity words into the short
 * texts the command line prints, using std::to_string or snprintf into a small local buffer.
 */
#include "output/Formatting.h"

#include <cmath>
#include <cstdio>

std::string FormatCount(std::uint64_t count) {
    std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits to its right. For
        // "2097152" (7 digits) that is before index 1 and index 4, giving "2,097,152".
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

std::string FormatRate(double perSecond, const std::string& unit) {
    char text[48];
    // Only unit "B" gets binary prefixes: 1,048,576 or more becomes MiB/s and 1,024 or more KiB/s.
    // Anything else keeps its unit, so 500 bytes a second prints "500.0 B/s".
    if (unit == "B" && perSecond >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB/s", perSecond / (1024.0 * 1024.0));
    } else if (unit == "B" && perSecond >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB/s", perSecond / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s/s", perSecond, unit.c_str());
    }
    return text;
}

std::string FormatClock(double seconds) {
    // Rounded to whole seconds, and negatives become 0: 3725.4 s gives "1:02:05", and 59.6 s
    // rounds to 60 and gives "1:00".
    const long whole = seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

std::string FormatResultCode(std::uint32_t code) {
    if (code < 0x10000) {
        return std::to_string(code);
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

std::string FormatAddress(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", address);
    return text;
}

std::string IdentityBytesText(std::uint32_t identity) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X", identity & 0xFF, (identity >> 8) & 0xFF,
                  (identity >> 16) & 0xFF);
    return text;
}
