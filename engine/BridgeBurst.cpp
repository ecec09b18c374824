/*
 * Queues bridge commands as exchanges, in order, and turns each into its packet. The builders
 * append one BridgeExchange per command, splitting long writes into 64-byte pieces and long reads
 * into 32-byte pieces. Each exchange later yields its packet and expected answer length from its
 * kind, count and data alone.
 */
#include "BridgeBurst.h"

#include <algorithm>
#include <cstring>

using namespace bridge;

Packet BridgeExchange::Packet(std::uint8_t port) const {
    switch (kind) {
    case Kind::SetDirection:
        return MakePacket(kSetDirection, port, pin, value);
    case Kind::SetLevel:
        return MakePacket(kSetLevel, port, pin, value);
    case Kind::WriteByte:
        return MakePacket(kSpiWriteByte, port, value);
    case Kind::Write: {
        bridge::Packet packet = MakePacket(kSpiWrite, port, count);
        std::memcpy(packet.data() + kDataStart, data, count);
        return packet;
    }
    case Kind::Read:
        break;
    }
    // Read, and any kind the switch does not name, ends here as an SPI read of count bytes.
    return MakePacket(kSpiRead, port, count);
}

std::uint8_t BridgeExchange::AnswerLength() const {
    // A 32-byte Read expects 6 + 32 = 38 bytes; every other kind expects the 5-byte status
    // response.
    return kind == Kind::Read ? static_cast<std::uint8_t>(kDataResponseHeader + count)
                              : kStatusResponseLength;
}

void BridgeBurst::SetDirection(std::uint8_t pin, std::uint8_t direction) {
    exchanges.push_back({.kind = BridgeExchange::Kind::SetDirection, .pin = pin, .value = direction});
}

void BridgeBurst::SetLevel(std::uint8_t pin, std::uint8_t level) {
    exchanges.push_back({.kind = BridgeExchange::Kind::SetLevel, .pin = pin, .value = level});
}

void BridgeBurst::WriteByte(std::uint8_t byte) {
    exchanges.push_back({.kind = BridgeExchange::Kind::WriteByte, .value = byte});
}

void BridgeBurst::Write(std::span<const std::uint8_t> head, std::span<const std::uint8_t> data) {
    std::size_t headDone = 0;
    std::size_t dataDone = 0;
    // Head bytes fill each write first, then data fills the rest: a 4-byte head with 256 data
    // bytes gives writes of 4+60, 64, 64, 64 and 4. Empty head and data queue nothing.
    while (headDone < head.size() || dataDone < data.size()) {
        BridgeExchange write{.kind = BridgeExchange::Kind::Write};
        while (write.count < kMaxWriteCount && headDone < head.size()) {
            write.data[write.count++] = head[headDone++];
        }
        const std::size_t piece =
            std::min<std::size_t>(kMaxWriteCount - write.count, data.size() - dataDone);
        if (piece > 0) {
            std::memcpy(write.data + write.count, data.data() + dataDone, piece);
        }
        write.count = static_cast<std::uint8_t>(write.count + piece);
        dataDone += piece;
        exchanges.push_back(write);
    }
}

void BridgeBurst::Read(std::uint8_t* destination, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        // A 70-byte read becomes pieces of 32, 32 and 6, each aimed at its own offset in
        // destination; a count of 0 queues nothing.
        const auto piece = static_cast<std::uint8_t>(std::min<std::size_t>(kMaxReadCount, count - done));
        exchanges.push_back(
            {.kind = BridgeExchange::Kind::Read, .count = piece, .destination = destination + done});
        done += piece;
    }
}
