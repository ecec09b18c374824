// A burst with packets sent ahead: up to `depth` packets are in flight, their answers read in
// order. The serial class's Write and Read are used directly, without the purge before every
// packet that SendCommand makes (it would throw away the answers still coming).
#include "BurstLink.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace bridge;

std::uint32_t PipelinedLink::Run(const BridgeBurst& burst, std::size_t& carriedOut) {
    carriedOut = 0;
    if (!engine.serial.IsOpen()) {
        return engine.EngineFailure(result::kPortNotOpen);
    }
    const auto exchanges = burst.Exchanges();
    std::size_t sent = 0;
    for (std::size_t answered = 0; answered < exchanges.size(); ++answered) {
        if (std::uint32_t rc = SendAhead(burst, sent, answered)) {
            return rc;
        }
        if (std::uint32_t rc = ReadAnswer(exchanges[answered])) {
            return rc;
        }
        carriedOut = answered + 1;
    }
    return 0;
}

// Tops the packets in flight up to the depth once a quarter of the window is free, in one
// write: the bridge gets new packets before it runs dry (answers come a frame's worth at a
// time), and a long burst costs a write per quarter window rather than one per packet.
std::uint32_t PipelinedLink::SendAhead(const BridgeBurst& burst, std::size_t& sent,
                                       std::size_t answered) {
    const auto exchanges = burst.Exchanges();
    const std::size_t inFlight = sent - answered;
    if (sent == exchanges.size() || (inFlight > 0 && inFlight + depth / 4 > depth)) {
        return 0;
    }
    if (engine.StopRequested()) {
        return engine.EngineFailure(result::kStopRequested);
    }
    const std::size_t end = std::min(exchanges.size(), answered + depth);
    std::vector<std::uint8_t> packets;
    packets.reserve((end - sent) * kPacketSize);
    for (std::size_t i = sent; i < end; ++i) {
        const Packet packet = exchanges[i].Packet(burst.Port());
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    engine.exchangeCount += end - sent;
    sent = end;
    engine.lastResult = engine.serial.Write(packets.data(), static_cast<std::uint32_t>(packets.size()));
    return engine.lastResult == 0 ? 0 : engine.SerialFailure(engine.lastResult);
}

std::uint32_t PipelinedLink::ReadAnswer(const BridgeExchange& exchange) {
    std::uint8_t answer[kDataResponseHeader + kMaxReadCount] = {};
    const std::uint8_t length = exchange.AnswerLength();
    std::uint32_t received = 0;
    engine.lastResult = engine.serial.Read(answer, length, &received);
    if (engine.lastResult != 0) {
        return engine.SerialFailure(engine.lastResult);
    }
    // A short answer is a bad one: the bytes still to come belong to no packet we can name.
    const bool data = exchange.kind == BridgeExchange::Kind::Read;
    if (received < length || (data ? CheckDataResponse(0, answer) : CheckStatusResponse(0, answer))) {
        return engine.EngineFailure(result::kBadResponse);
    }
    if (data && exchange.count > 0) {
        std::memcpy(exchange.destination, answer + kDataResponseHeader, exchange.count);
    }
    return 0;
}

void PipelinedLink::Resynchronise() {
    if (!engine.serial.IsOpen()) {
        return;
    }
    // Each read waits up to 20 ms for a byte: the line has gone quiet when none comes. The
    // bound keeps a bridge that chatters without end from holding the run.
    for (int round = 0; round < 1000; ++round) {
        std::uint8_t byte = 0;
        std::uint32_t received = 0;
        if (engine.serial.Read(&byte, 1, &received) != 0 || received == 0) {
            break;
        }
        engine.serial.Purge();
    }
    engine.serial.Purge();
}
