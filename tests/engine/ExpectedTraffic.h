// The traffic and notifications a flash procedure should produce, stated step by step (by a test
// or by a transcript file, see TranscriptFile.h), and matched against what the virtual board
// saw.
#pragma once

#include "EngineTestSupport.h"

#include <optional>
#include <string>
#include <vector>

namespace enginetest {

// One chip as the engine should know it.
struct ChipCase {
    std::string chip;  // the virtual board's chip name
    int family;
    std::uint32_t identity;
    int pageSize;
    int eraseBlocks;
    int blockSize;
};
const std::vector<ChipCase>& AllChips();
inline void PrintTo(const ChipCase& c, std::ostream* out) {
    *out << c.chip;
}

class ExpectedTraffic {
public:
    explicit ExpectedTraffic(std::uint8_t port = 1) : port(port) {}

    ExpectedTraffic& Packet(const Bytes& packet);
    ExpectedTraffic& Notify(const Note& note);
    ExpectedTraffic& Deselect();
    ExpectedTraffic& Reselect();
    ExpectedTraffic& WriteByte(std::uint8_t byte);
    ExpectedTraffic& Write(const Bytes& data);
    ExpectedTraffic& Read(std::uint8_t count);
    // A status read (reselect, opcode, one byte read, deselect) repeated until the byte shows
    // ready; with a progress position, SetProgress and ProcessEvents precede each read.
    ExpectedTraffic& Poll(std::uint8_t opcode, std::uint8_t readyMask, std::uint8_t readyValue,
                          std::optional<std::int32_t> progress = std::nullopt);

    // Empty when the board saw exactly this, else where and how it differs.
    std::string Mismatch(const Traffic& traffic, const std::vector<Note>& notes) const;

private:
    struct Step {
        enum Kind { Packet, Notify, Poll } kind = Packet;
        Bytes packet;
        Note note{};
        std::uint8_t opcode = 0, readyMask = 0, readyValue = 0;
        std::optional<std::int32_t> progress;
    };
    std::uint8_t port;
    std::vector<Step> steps;
};

}  // namespace enginetest
