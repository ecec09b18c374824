// Cuts the byte stream from the client into 70-byte packets, however the bytes arrive: one by
// one, in pieces, or several packets at once.
//
// A packet must begin with the start byte 0x7E. Where one should begin and another byte stands,
// the framer refuses what comes until it is told that the line has been quiet (LineQuiet): it
// does not look for a start byte among those bytes, since a 0x7E there may be the data of a
// packet whose beginning was lost, and carrying that out would be a command nobody sent. The
// refused bytes are reported as bad, and each run of them (every 70 bytes of a long one) is to
// be answered with one failure status.
//
// Part of a packet followed by silence. What the bridge does with it is documented nowhere, and
// a bridge's firmware may do either of two things: count bytes, so that whatever comes next
// completes the packet however late it comes, or drop the part after a time-out of its own. The
// tool is written for the first, the worse: it never leaves part of a packet behind for the
// next bytes to complete (each packet goes to the port in one write wherever the Parts leave
// the writing to it, so a purge, a kill or a lost connection takes all of it or none). The
// virtual board takes the second, since a packet completed by bytes of another would be a
// command nobody sent: its owner drops a part that has waited too long (DropStale, after
// VirtualBoard's StalePacket), and the bytes that come next are refused as above, since they may
// be its rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

class PacketSink {
public:
    virtual void Packet(const std::uint8_t* packet) = 0;
    // `startsRun`: the first bytes of a run of bad bytes (or of its next 70).
    virtual void BadBytes(const std::uint8_t* bytes, std::size_t length, bool startsRun) = 0;

protected:
    ~PacketSink() = default;
};

class PacketFramer {
public:
    static constexpr std::size_t PacketSize = 70;
    static constexpr std::uint8_t StartByte = 0x7E;

    void Feed(const std::uint8_t* data, std::size_t length, PacketSink& sink);

    // The bytes of a packet begun but not complete.
    std::size_t PartialSize() const { return filled; }
    const std::uint8_t* Partial() const { return partial.data(); }
    // Bytes are being refused until the line has been quiet.
    bool Refusing() const { return state == State::Refusing; }

    // The partial packet has waited too long: it is forgotten, and the bytes that come next
    // are refused until the line has been quiet.
    void DropStale();
    // The line has been quiet since the last byte: a refusal under way ends, and the next byte
    // may begin a packet. A refusal still waiting for its first byte (after DropStale) stays.
    void LineQuiet();
    // Forgets everything (a new client): the next byte starts afresh.
    void Reset();

private:
    enum class State {
        Framing,    // the next byte begins or continues a packet
        RefuseNext, // the next bytes are refused (a stale part was dropped)
        Refusing,   // bytes are refused until the line is quiet
    };
    std::size_t Refuse(const std::uint8_t* data, std::size_t length, PacketSink& sink);

    std::array<std::uint8_t, PacketSize> partial{};
    std::size_t filled = 0;
    State state = State::Framing;
    std::size_t refused = 0; // bytes refused since the refusal began
};

} // namespace sim
