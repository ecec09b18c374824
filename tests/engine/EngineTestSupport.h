// What the engine tests share beyond the toolkit in tests/support: the virtual board's
// transcript read back as exchanges, its faults by the packet that triggers them, and the
// packets the bridge should receive, built by hand.
#pragma once

#include "Boards.h"
#include "FakeBridge.h"
#include "Images.h"
#include "RecordingEngine.h"
#include "Scratch.h"

#include "engine/spartanConfig.h"
#include "sim/VirtualBoard.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace enginetest {

// The toolkit, for the engine tests.
using testsupport::BoardFor;
using testsupport::Bytes;
using testsupport::CollapsePolls;
using testsupport::Describe;
using testsupport::EventsNote;
using testsupport::FakeBridge;
using testsupport::LoadBytes;
using testsupport::LogNote;
using testsupport::Note;
using testsupport::Pattern;
using testsupport::ProgressNote;
using testsupport::RangeNote;
using testsupport::RecordingEngine;
using testsupport::Scratch;

// A packet and its response as the virtual board saw them.
struct Exchange {
    std::uint64_t seq = 0;
    Bytes packet;
    std::optional<Bytes> response; // absent when the board did not answer
};
// A chip-select frame as the board decoded it.
struct FlashFrame {
    int opcode = -1;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};
struct Traffic {
    std::vector<Exchange> exchanges;
    std::vector<FlashFrame> frames;
    std::vector<int> Opcodes() const;
    std::vector<FlashFrame> FramesWithOpcode(int opcode) const;
};
Traffic ReadTranscript(const sim::VirtualBoard& board);

// Faults of the virtual board, by the packet that triggers them.
sim::Fault AtPacket(sim::FaultKind kind, std::uint64_t packet);
sim::Fault AtCommand(sim::FaultKind kind, int commandCode, std::uint64_t occurrence = 1);
sim::Fault AtOpcode(sim::FaultKind kind, int flashOpcode, std::uint64_t occurrence = 1);

// The command packets of the bridge protocol, written out byte by byte.
namespace packet {
Bytes Command(std::uint8_t code, std::uint8_t port, std::uint8_t first = 0,
              std::uint8_t second = 0);
Bytes OpenSpi();
Bytes Direction(std::uint8_t port, std::uint8_t pin, std::uint8_t direction);
Bytes Level(std::uint8_t port, std::uint8_t pin, std::uint8_t level);
Bytes WriteByte(std::uint8_t port, std::uint8_t byte);
Bytes Write(std::uint8_t port, const Bytes& data);
Bytes Read(std::uint8_t port, std::uint8_t count);
} // namespace packet

std::string Hex(const Bytes& bytes);

} // namespace enginetest
