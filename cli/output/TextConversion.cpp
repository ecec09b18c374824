/*
 * Converts between wide strings and UTF-8 by hand, one code unit or one encoded sequence at a
 * time. Invalid UTF-8 input becomes U+FFFD rather than failing.
 */
#include "output/TextConversion.h"

#include <cstdint>

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wide : text) {
        auto code = static_cast<std::uint32_t>(wide);
        // Each wide unit's value picks a sequence of one to four bytes: 0xE9 falls in the two-byte
        // range and becomes 0xC3 0xA9.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::wstring Utf8ToWide(std::string_view text) {
    constexpr wchar_t kReplacement = 0xFFFD;
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int continuation = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            continuation = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3;
            code = lead & 0x07;
        } else {
            // A byte that cannot start a sequence, such as a stray continuation byte, becomes one
            // replacement character.
            out += kReplacement;
            ++i;
            continue;
        }
        // The whole sequence must lie within the text, and each following byte must match
        // 10xxxxxx. For 0xC3 0xA9 this builds (0x03 << 6) | 0x29 = 0xE9.
        bool complete = i + continuation < text.size();
        for (int k = 1; complete && k <= continuation; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                complete = false;
            } else {
                code = (code << 6) | (next & 0x3F);
            }
        }
        // Only the lead byte is skipped, so the bytes after it are read again as possible starts
        // of sequences.
        if (!complete) {
            out += kReplacement;
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += continuation + 1;
    }
    return out;
}
