/*
 * Turns the virtual board's JSON transcript into Traffic, builds fault triggers and assembles
 * bridge command packets by hand. ReadTranscript keeps packets as exchanges, attaches each
 * response to its packet by sequence number, and collects the chip-select frames the board
 * decoded. The three fault helpers differ only in which trigger field they set: a packet index, a
 * command code with its occurrence, or a flash opcode with its occurrence. Every bridge packet is
 * 70 bytes: 0x7E, the command code, the port and two argument bytes, with write data from byte 6
 * on.
 */
#include "EngineTestSupport.h"

#include <nlohmann/json.hpp>

namespace enginetest {

std::vector<int> Traffic::Opcodes() const {
    std::vector<int> opcodes;
    for (const FlashFrame& frame : frames) {
        opcodes.push_back(frame.opcode);
    }
    return opcodes;
}

std::vector<FlashFrame> Traffic::FramesWithOpcode(int opcode) const {
    std::vector<FlashFrame> out;
    for (const FlashFrame& frame : frames) {
        if (frame.opcode == opcode) {
            out.push_back(frame);
        }
    }
    return out;
}

namespace {

// Reads two hex digits per byte and drops a trailing odd digit, so "7e0" gives {0x7E}; std::stoi
// throws on a pair with no hex digit.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

Traffic ReadTranscript(const sim::VirtualBoard& board) {
    Traffic traffic;
    for (const std::string& line : board.Transcript()) {
        // Each transcript line is one JSON object; a missing field falls back to the default given
        // to value(), and entries of any other type are skipped.
        const nlohmann::json entry = nlohmann::json::parse(line);
        const std::string type = entry.value("type", "");
        if (type == "packet") {
            traffic.exchanges.push_back(
                {entry.value("seq", std::uint64_t{0}), FromHex(entry.value("bytes", "")), {}});
        } else if (type == "response") {
            const std::uint64_t seq = entry.value("seq", std::uint64_t{0});
            // Searches from the newest exchange back, so a response joins the latest packet with
            // its seq; a response whose seq matches no packet is dropped.
            for (auto it = traffic.exchanges.rbegin(); it != traffic.exchanges.rend(); ++it) {
                if (it->seq == seq) {
                    it->response = FromHex(entry.value("bytes", ""));
                    break;
                }
            }
        } else if (type == "flash") {
            traffic.frames.push_back({entry.value("opcode", -1),
                                      entry.value("address", std::uint32_t{0}),
                                      entry.value("length", std::uint32_t{0})});
        }
    }
    return traffic;
}

sim::Fault AtPacket(sim::FaultKind kind, std::uint64_t packet) {
    // The {} leaves every trigger field except the one set below at its default, so only that
    // field selects when the fault fires.
    sim::Fault fault{};
    fault.kind = kind;
    fault.when.packet = packet;
    return fault;
}

sim::Fault AtCommand(sim::FaultKind kind, int commandCode, std::uint64_t occurrence) {
    sim::Fault fault{};
    fault.kind = kind;
    fault.when.commandCode = commandCode;
    fault.when.occurrence = occurrence;
    return fault;
}

sim::Fault AtOpcode(sim::FaultKind kind, int flashOpcode, std::uint64_t occurrence) {
    sim::Fault fault{};
    fault.kind = kind;
    fault.when.flashOpcode = flashOpcode;
    fault.when.occurrence = occurrence;
    return fault;
}

namespace packet {

Bytes Command(std::uint8_t code, std::uint8_t port, std::uint8_t first, std::uint8_t second) {
    // Bytes 5 on stay zero unless a caller fills them, as Write does.
    Bytes bytes(70, 0);
    bytes[0] = 0x7E;
    bytes[1] = code;
    bytes[2] = port;
    bytes[3] = first;
    bytes[4] = second;
    return bytes;
}
Bytes OpenSpi() {
    return Command(0, 1, 2);
}
Bytes Direction(std::uint8_t port, std::uint8_t pin, std::uint8_t direction) {
    return Command(8, port, pin, direction);
}
Bytes Level(std::uint8_t port, std::uint8_t pin, std::uint8_t level) {
    return Command(9, port, pin, level);
}
Bytes WriteByte(std::uint8_t port, std::uint8_t byte) {
    return Command(7, port, byte);
}
Bytes Write(std::uint8_t port, const Bytes& data) {
    // Byte 3 holds the count truncated to 8 bits, and the data follows from byte 6, which leaves
    // room for 64 bytes.
    Bytes bytes = Command(3, port, static_cast<std::uint8_t>(data.size()));
    std::copy(data.begin(), data.end(), bytes.begin() + 6);
    return bytes;
}
Bytes Read(std::uint8_t port, std::uint8_t count) {
    return Command(2, port, count);
}

}  // namespace packet

// Lowercase, high nibble first: {0x7E, 0x0A} gives "7e0a".
std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace enginetest
