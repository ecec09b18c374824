// Cuts the byte stream from the client into 70-byte packets, however the bytes arrive: one by
// one, in pieces, or several packets at once.
//
// A packet must begin with the start byte 0x7E. Where one should begin and another byte
// stands, the framer hunts for the next 0x7E; the bytes skipped are reported as bad, and each
// run of them (every 70 bytes of a long one) is to be answered with one failure status.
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
    // Neither a packet begun nor a run of bad bytes under way.
    bool Idle() const { return filled == 0 && badRun == 0; }
    // Forgets the partial packet and any run of bad bytes: the next byte starts afresh.
    void Reset();

private:
    std::size_t SkipBadBytes(const std::uint8_t* data, std::size_t length, PacketSink& sink);

    std::array<std::uint8_t, PacketSize> partial{};
    std::size_t filled = 0;
    std::size_t badRun = 0; // bytes skipped since the run began; 0: not hunting
};

} // namespace sim
