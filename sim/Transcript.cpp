/*
 * Records wire events in two optional ways. It can keep them as compact binary records in a list
 * of chunks, and it can write each one at once as a JSON line to a file. Every public recorder
 * goes through Append, which takes space from Reserve. Lines later walks the kept records and
 * renders each one with the same Format that the file lines use, so both outputs match.
 */
#include "Transcript.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// A record: kind (1 byte), sequence (8), payload length (4), payload.
constexpr std::size_t HeaderSize = 1 + 8 + 4;

std::string Hex(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte becomes two lower-case digits, high nibble first: {0x7e, 0x08} gives "7e08".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

template <typename T> T Load(const std::uint8_t* from) {
    T value;
    // memcpy is used because records follow each other with no alignment.
    std::memcpy(&value, from, sizeof value);
    return value;
}

} // namespace

Transcript::Transcript(bool keepInMemory, const std::string& path) : keepInMemory(keepInMemory) {
    if (!path.empty()) {
        // The file is truncated; an empty path means no file at all.
        file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    }
}

std::uint8_t* Transcript::Reserve(std::size_t length) {
    if (chunks.empty() || chunks.back().used + length > chunks.back().capacity) {
        // A record never spans chunks, which Lines relies on. A record larger than ChunkSize gets
        // a chunk of its own size, and the unused tail of the previous chunk is left behind.
        const std::size_t capacity = std::max(ChunkSize, length);
        // The bytes are left uninitialised; only the first `used` of them are ever read.
        chunks.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0});
    }
    Chunk& last = chunks.back();
    std::uint8_t* at = last.bytes.get() + last.used;
    last.used += length;
    return at;
}

void Transcript::Append(Kind kind, std::uint64_t sequence, const std::uint8_t* bytes,
                        std::size_t length) {
    if (keepInMemory) {
        std::uint8_t* at = Reserve(HeaderSize + length);
        const auto size = static_cast<std::uint32_t>(length);
        at[0] = static_cast<std::uint8_t>(kind);
        // The header is stored in native byte order and read back with Load. A 5-byte response
        // takes 18 bytes.
        std::memcpy(at + 1, &sequence, 8);
        std::memcpy(at + 9, &size, 4);
        std::memcpy(at + HeaderSize, bytes, length);
    }
    if (file) {
        *file << Format(kind, sequence, bytes, length) << '\n';
    }
}

void Transcript::Packet(std::uint64_t sequence, const std::uint8_t* bytes, std::size_t length) {
    Append(Kind::Packet, sequence, bytes, length);
}

void Transcript::Response(std::uint64_t sequence, const std::uint8_t* bytes, std::size_t length) {
    Append(Kind::Response, sequence, bytes, length);
}

void Transcript::Discard(const std::uint8_t* bytes, std::size_t length) {
    // Discard, Flash and Fpga store a sequence of 0, which Format ignores.
    Append(Kind::Discard, 0, bytes, length);
}

void Transcript::FlashCommand(std::uint8_t opcode, std::uint32_t address, std::uint32_t length) {
    // The payload holds the opcode, then address and length as native 32-bit values, which Format
    // decodes.
    std::uint8_t payload[9];
    payload[0] = opcode;
    std::memcpy(payload + 1, &address, 4);
    std::memcpy(payload + 5, &length, 4);
    Append(Kind::Flash, 0, payload, sizeof payload);
}

void Transcript::FpgaRestart(bool configured) {
    const std::uint8_t payload = configured ? 1 : 0;
    Append(Kind::Fpga, 0, &payload, 1);
}

std::string Transcript::Format(Kind kind, std::uint64_t sequence, const std::uint8_t* bytes,
                               std::size_t length) {
    nlohmann::ordered_json line;
    switch (kind) {
    case Kind::Packet:
    case Kind::Response:
        line["type"] = kind == Kind::Packet ? "packet" : "response";
        line["seq"] = sequence;
        line["bytes"] = Hex(bytes, length);
        break;
    case Kind::Discard:
        line["type"] = "discard";
        line["bytes"] = Hex(bytes, length);
        break;
    case Kind::Flash:
        line["type"] = "flash";
        line["opcode"] = bytes[0];
        line["address"] = Load<std::uint32_t>(bytes + 1);
        line["length"] = Load<std::uint32_t>(bytes + 5);
        break;
    case Kind::Fpga:
        line["type"] = "fpga";
        line["configured"] = bytes[0] != 0;
        break;
    }
    return line.dump();
}

std::vector<std::string> Transcript::Lines() const {
    std::vector<std::string> lines;
    for (const Chunk& chunk : chunks) {
        const std::uint8_t* at = chunk.bytes.get();
        const std::uint8_t* end = at + chunk.used;
        while (at < end) {
            // The length field at offset 9 gives each record's size, so the walk steps to the next
            // record.
            const auto length = Load<std::uint32_t>(at + 9);
            lines.push_back(Format(static_cast<Kind>(at[0]), Load<std::uint64_t>(at + 1),
                                   at + HeaderSize, length));
            at += HeaderSize + length;
        }
    }
    return lines;
}

void Transcript::Clear() {
    // All kept records are freed; lines already written to the file stay.
    chunks.clear();
}

void Transcript::Flush() {
    if (file) {
        file->flush();
    }
}

} // namespace sim
