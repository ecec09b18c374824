/*
 * Builds the bytes of test inputs: a raw configuration-like image, a word-by-word configuration
 * stream, .bit files assembled from separate fields, and Intel HEX text. Every piece is a plain
 * byte vector or string, and Concat and HexFile join them, so a test can swap or spoil one piece
 * before joining. Multi-byte values are written high byte first. The varied parts come from a
 * linear congruential step started from `seed`, so the same seed always gives the same bytes.
 */
#include "ImageFileBuilders.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace imagetest {

// The state advances for every index, including the eight fixed bytes, so byte 8 takes the ninth
// step; each varied byte is bits 16 to 23 of the state, and a size below 8 keeps only a prefix of
// the start.
Bytes ConfigurationImage(std::size_t size, std::uint32_t seed) {
    const Bytes start = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    Bytes image(size);
    // The seed is scrambled by a multiply, and the +1 makes seed 0 start from state 1.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        image[i] = i < start.size() ? start[i] : static_cast<std::uint8_t>(state >> 16);
    }
    return image;
}

namespace {

// Appends the word high byte first: 0x30008001 becomes 30 00 80 01.
void PutWord(Bytes& bytes, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// A Type 1 write header: 001, opcode 10, the register, the word count.
std::uint32_t Type1Write(std::uint32_t address, std::uint32_t words) {
    // Precedence is shift before OR, so the register sits at bit 13 and the count goes in
    // unmasked. A count reaching bit 13 would run into the register bits. Example:
    // Type1Write(kCmd, 1) = 0x30000000 | 0x8000 | 1 = 0x30008001.
    return 0x30000000u | address << 13 | words;
}

} // namespace

Bytes ConfigurationStream(const StreamFields& fields) {
    constexpr std::uint32_t kCrc = 0, kFar = 1, kFdri = 2, kCmd = 4, kCor = 9, kIdcode = 14;
    constexpr std::uint32_t kNoop = 0x20000000u;
    Bytes stream;
    // Thirteen header words, 52 bytes, which puts the Type 2 header at kStreamType2Offset.
    for (const std::uint32_t word :
         {0xFFFFFFFFu, 0xAA995566u, kNoop, Type1Write(kCmd, 1), 7u /* RCRC */, kNoop,
          Type1Write(kCor, 1), 0x00003FE5u, Type1Write(kIdcode, 1), fields.idcode,
          Type1Write(kFar, 1), 0u, Type1Write(kFdri, 0)}) {
        PutWord(stream, word);
    }
    // The total length is 52 + 4 + 4 * fdriWords + 24 + 4 * noops bytes; the defaults give 52 + 4
    // + 4000 + 24 + 16 = 4096.
    PutWord(stream, 0x50000000u | fields.fdriWords); // Type 2, write, the frame data
    // Each frame word is a whole LCG state, where ConfigurationImage keeps only one byte of it.
    std::uint32_t state = fields.seed * 2654435761u + 1;
    for (std::uint32_t i = 0; i < fields.fdriWords; ++i) {
        state = state * 1103515245u + 12345u;
        PutWord(stream, state);
    }
    for (const std::uint32_t word : {Type1Write(kCrc, 1), 0x0000ABCDu, Type1Write(kCmd, 1),
                                     5u /* START */, Type1Write(kCmd, 1), 13u /* DESYNCH */}) {
        PutWord(stream, word);
    }
    for (std::uint32_t i = 0; i < fields.noops; ++i) {
        PutWord(stream, kNoop);
    }
    return stream;
}

Bytes BitMarker() {
    return {0x00, 0x09, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x0F, 0xF0, 0x00, 0x00, 0x01};
}

// The length counts the trailing NUL, so "ab" gives 'a'-key, 00 03, 'a', 'b', 00. A text of 65535
// bytes or more wraps the two length bytes.
Bytes BitTextField(char key, const std::string& text) {
    const std::size_t length = text.size() + 1;
    Bytes field = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length)};
    field.insert(field.end(), text.begin(), text.end());
    field.push_back(0);
    return field;
}

// The announced length is a separate argument from the data, so a test can give a length that
// disagrees with the bytes that follow.
Bytes BitDataField(std::uint32_t announcedLength, const Bytes& data) {
    Bytes field = {'e', static_cast<std::uint8_t>(announcedLength >> 24),
                   static_cast<std::uint8_t>(announcedLength >> 16),
                   static_cast<std::uint8_t>(announcedLength >> 8),
                   static_cast<std::uint8_t>(announcedLength)};
    field.insert(field.end(), data.begin(), data.end());
    return field;
}

Bytes Concat(const std::vector<Bytes>& pieces) {
    Bytes all;
    for (const Bytes& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// Here the announced length always equals the data size, so every field is consistent.
Bytes BitFile(const BitFields& fields) {
    return Concat({BitMarker(), BitTextField('a', fields.design), BitTextField('b', fields.part),
                   BitTextField('c', fields.date), BitTextField('d', fields.time),
                   BitDataField(static_cast<std::uint32_t>(fields.data.size()), fields.data)});
}

// The checksum makes count, address, type, data and checksum add to 0 mod 256. The end record sums
// to 1, so its checksum is 0x100 - 1 = 0xFF. A sum of 0 gives 0x100, which the cast turns into 00.
// More than 255 data bytes wraps the count byte.
std::string HexRecord(std::uint8_t type, std::uint16_t address, const Bytes& data) {
    Bytes record = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address), type};
    record.insert(record.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : record) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    record.push_back(static_cast<std::uint8_t>(0x100 - sum));
    std::string text = ":";
    for (const std::uint8_t byte : record) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// An extended address record (04) precedes a chunk when the chunk is the first one, or when it
// starts in the first 16 bytes of a 64 KiB segment. Example: at 0x0000FFF8 the first chunk gets 04
// 0000, and the next, at 0x00010008 (low half 8), gets 04 0001. Empty data gives no lines.
std::vector<std::string> HexDataRecords(std::uint32_t address, const Bytes& data) {
    std::vector<std::string> lines;
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
        if (offset == 0 || (at & 0xFFFF) < 16) {
            lines.push_back(HexRecord(
                0x04, 0,
                {static_cast<std::uint8_t>(at >> 24), static_cast<std::uint8_t>(at >> 16)}));
        }
        // Only the last chunk can be shorter than 16 bytes; its record carries the low 16 bits of
        // its address.
        const std::size_t count = std::min<std::size_t>(16, data.size() - offset);
        lines.push_back(
            HexRecord(0x00, static_cast<std::uint16_t>(at),
                      Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                            data.begin() + static_cast<std::ptrdiff_t>(offset + count))));
    }
    return lines;
}

std::string HexEndOfFile() {
    return HexRecord(0x01, 0, {});
}

// CR LF follows every line, the last one included.
Bytes HexFile(const std::vector<std::string>& lines) {
    Bytes file;
    for (const std::string& line : lines) {
        file.insert(file.end(), line.begin(), line.end());
        file.push_back('\r');
        file.push_back('\n');
    }
    return file;
}

} // namespace imagetest
