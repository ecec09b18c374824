/*
 * Encodes a null-terminated wide string as UTF-8, appending to the given string and reporting
 * whether every character was a valid code point.
 */
#include "WideText.h"

bool WidePathToUtf8(const wchar_t* wide, std::string& utf8) {
    bool valid = true;
    for (; *wide != L'\0'; ++wide) {
        char32_t c = static_cast<char32_t>(*wide);
        // A high surrogate followed by a low one becomes one code point, e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end meets the
        // terminator, so it is not joined.
        if (c >= 0xD800 && c <= 0xDBFF && wide[1] >= 0xDC00 && wide[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[1]) - 0xDC00);
            ++wide;
        }
        // A surrogate left unpaired here, or a 32-bit value past U+10FFFF, is written as U+FFFD
        // and still encoded, so the output stays well-formed.
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = 0xFFFD;
            valid = false;
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return valid;
}
