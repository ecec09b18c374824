#include "PacketFramer.h"

#include <algorithm>
#include <cstring>

namespace sim {

void PacketFramer::Reset() {
    filled = 0;
    badRun = 0;
}

void PacketFramer::Feed(const std::uint8_t* data, std::size_t length, PacketSink& sink) {
    while (length > 0) {
        if (filled == 0) {
            if (data[0] != StartByte) {
                const std::size_t skipped = SkipBadBytes(data, length, sink);
                data += skipped;
                length -= skipped;
                continue;
            }
            badRun = 0;
            if (length >= PacketSize) { // whole packet in hand: no copy
                sink.Packet(data);
                data += PacketSize;
                length -= PacketSize;
                continue;
            }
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

std::size_t PacketFramer::SkipBadBytes(const std::uint8_t* data, std::size_t length,
                                       PacketSink& sink) {
    const std::size_t runLeft = PacketSize - badRun % PacketSize;
    const std::size_t limit = std::min(length, runLeft);
    const auto* start = static_cast<const std::uint8_t*>(std::memchr(data, StartByte, limit));
    const std::size_t skipped = start ? static_cast<std::size_t>(start - data) : limit;
    const bool startsRun = badRun % PacketSize == 0;
    badRun += skipped;
    sink.BadBytes(data, skipped, startsRun);
    return skipped;
}

} // namespace sim
