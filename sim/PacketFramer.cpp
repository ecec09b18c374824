/*
 * Feed drives three states. Framing gathers bytes into 70-byte packets. RefuseNext makes the next
 * byte start a refusal. Refusing reports bytes as bad until LineQuiet.
 */
#include "PacketFramer.h"

#include <algorithm>
#include <cstring>

namespace sim {

void PacketFramer::Reset() {
    filled = 0;
    state = State::Framing;
    refused = 0;
}

void PacketFramer::DropStale() {
    filled = 0;
    state = State::RefuseNext;
    refused = 0;
}

void PacketFramer::LineQuiet() {
    if (state == State::Refusing) {
        state = State::Framing;
        refused = 0;
    }
}

void PacketFramer::Feed(const std::uint8_t* data, std::size_t length, PacketSink& sink) {
    while (length > 0) {
        // A first byte other than 0x7E begins a refusal.
        if (state == State::RefuseNext ||
            (state == State::Framing && filled == 0 && data[0] != StartByte)) {
            state = State::Refusing;
        }
        if (state == State::Refusing) {
            const std::size_t taken = Refuse(data, length, sink);
            data += taken;
            length -= taken;
            continue;
        }
        // A whole packet waiting in the input goes to the sink from there, without a copy.
        if (filled == 0 && length >= PacketSize) { // whole packet in hand: no copy
            sink.Packet(data);
            data += PacketSize;
            length -= PacketSize;
            continue;
        }
        const std::size_t take = std::min(PacketSize - filled, length);
        std::memcpy(partial.data() + filled, data, take);
        filled += take;
        data += take;
        length -= take;
        if (filled == PacketSize) {
            filled = 0;
            sink.Packet(partial.data());
        }
    }
}

// Up to the end of the current 70 bytes of the refusal, so each 70 is reported on its own.
std::size_t PacketFramer::Refuse(const std::uint8_t* data, std::size_t length, PacketSink& sink) {
    // With 65 refused so far and 20 arriving, 5 close that run of 70, and the next 15 begin a new
    // run with startsRun true.
    const std::size_t take = std::min(length, PacketSize - refused % PacketSize);
    const bool startsRun = refused % PacketSize == 0;
    refused += take;
    sink.BadBytes(data, take, startsRun);
    return take;
}

} // namespace sim
