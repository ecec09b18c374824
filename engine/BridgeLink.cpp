#include "BridgeLink.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

using namespace bridge;

BridgeLink::~BridgeLink() {
    Close();
}

std::uint32_t BridgeLink::Open(const char* deviceName) {
    goodAnswers = 0;
    lastResult = serial.Open(deviceName, 0, 0, false);
    if (lastResult == 0) {
        lastResult = serial.SetLineFormat(19200, 8, CSerial::ParityNone, CSerial::StopOne);
    }
    if (lastResult == 0) {
        lastResult = serial.SetFlowControl(CSerial::FlowNone);
    }
    if (lastResult == 0) {
        lastResult = serial.SetReadMode(CSerial::ReadReturnPromptly);
    }
    if (lastResult != 0) {
        SerialFailure(lastResult, !serial.IsOpen());
        Close();
    }
    return lastResult;
}

void BridgeLink::Close() {
    if (serial.IsOpen()) {
        serial.Close();
    }
}

std::uint32_t BridgeLink::Exchange(const std::uint8_t* packet, std::uint8_t* response,
                                   std::uint8_t responseLength, bool whole) {
    if (!serial.IsOpen()) {
        return EngineFailure(result::kPortNotOpen);
    }
    if (stopRequested.load()) {
        return EngineFailure(result::kStopRequested);
    }
    ++exchangeCount;
    lastResponseLength = 0;
    exchangeStarted = std::chrono::steady_clock::now();
    serial.Purge(); // drops what a late answer to an earlier exchange left behind

    // The Parts' packet goes out in three pieces: 32, 32 and 6 bytes. Whole, it cannot reach
    // the bridge cut in two by a network server's own timing.
    static constexpr std::uint32_t kPieces[][2] = {{0, 32}, {32, 32}, {64, 6}};
    static constexpr std::uint32_t kWhole[][2] = {{0, kPacketSize}};
    using Pieces = std::span<const std::uint32_t[2]>;
    for (const auto& [offset, count] : whole ? Pieces(kWhole) : Pieces(kPieces)) {
        lastResult = serial.Write(packet + offset, count);
        if (lastResult != 0) {
            return SerialFailure(lastResult);
        }
    }
    const std::uint32_t rc = serial.Read(response, responseLength, &lastResponseLength);
    return rc == 0 ? 0 : SerialFailure(rc);
}

std::uint32_t BridgeLink::SendStatusCommand(const std::uint8_t* packet, bool whole) {
    std::uint8_t response[kStatusResponseLength] = {};
    lastResult = Exchange(packet, response, sizeof response, whole);
    if (lastResult == 0 && lastResponseLength <= kStatusByte) {
        // The status byte never came: not a 0.
        return BadAnswer(response, lastResponseLength, kStatusResponseLength);
    }
    if (lastResult != 0) {
        return lastResult;
    }
    if (CheckStatusResponse(0, response) != 0) {
        return BadAnswer(response, lastResponseLength, kStatusResponseLength);
    }
    ++goodAnswers;
    return 0;
}

std::uint32_t BridgeLink::BadAnswer(const std::uint8_t* answer, std::uint32_t received,
                                    std::uint32_t expected) {
    const auto waited = std::chrono::steady_clock::now() - exchangeStarted;
    EngineFailure(result::kBadResponse);
    AnswerRecord record{
        received, expected,
        static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
        goodAnswers};
    std::copy_n(answer, std::min<std::size_t>(received, record.start.size()), record.start.begin());
    lastFailure.answer = record;
    return result::kBadResponse;
}

std::uint32_t BridgeLink::SendDataCommand(const std::uint8_t* packet, std::uint8_t* destination,
                                          std::uint8_t count, bool whole) {
    std::uint8_t response[kDataResponseHeader + kMaxReadCount] = {};
    const auto length = static_cast<std::uint8_t>(kDataResponseHeader + count);
    lastResult = Exchange(packet, response, length, whole);
    if (lastResult != 0) {
        return lastResult;
    }
    if (lastResponseLength < length || CheckDataResponse(0, response) != 0) {
        // Data that never came would read as zeros, and zeros can match the file.
        return BadAnswer(response, lastResponseLength, length);
    }
    if (count > 0) {
        std::memcpy(destination, response + kDataResponseHeader, count);
    }
    ++goodAnswers;
    return 0;
}

std::uint32_t BridgeLink::Run(const BridgeBurst& burst, LinkMode mode, std::size_t& carriedOut) {
    carriedOut = 0;
    return mode == LinkMode::Pipelined ? RunPipelined(burst, carriedOut)
                                       : RunLockstep(burst, mode == LinkMode::Single, carriedOut);
}

std::uint32_t BridgeLink::RunLockstep(const BridgeBurst& burst, bool whole,
                                      std::size_t& carriedOut) {
    for (const BridgeExchange& exchange : burst.Exchanges()) {
        if (std::uint32_t rc = RunOne(burst.Port(), exchange, whole)) {
            return rc;
        }
        ++carriedOut;
    }
    return 0;
}

std::uint32_t BridgeLink::RunOne(std::uint8_t port, const BridgeExchange& exchange, bool whole) {
    const Packet packet = exchange.Packet(port);
    if (exchange.kind == BridgeExchange::Kind::Read) {
        return SendDataCommand(packet.data(), exchange.destination, exchange.count, whole);
    }
    return SendStatusCommand(packet.data(), whole);
}

// Up to `kPipelineDepth` packets are in flight, their answers read in order. The serial class's
// Write and Read are used directly, without the purge before every packet that SendCommand
// makes (it would throw away the answers still coming).
std::uint32_t BridgeLink::RunPipelined(const BridgeBurst& burst, std::size_t& carriedOut) {
    if (!serial.IsOpen()) {
        return EngineFailure(result::kPortNotOpen);
    }
    const auto exchanges = burst.Exchanges();
    std::size_t sent = 0;
    for (std::size_t answered = 0; answered < exchanges.size(); ++answered) {
        if (std::uint32_t rc = SendAhead(burst, sent, answered)) {
            return rc;
        }
        const bool windowFull = sent - answered >= pipelineDepth;
        const auto before = std::chrono::steady_clock::now();
        const std::uint32_t rc = ReadAnswer(exchanges[answered]);
        if (windowFull && rc == 0) {
            AdaptDepth(std::chrono::steady_clock::now() - before);
        }
        if (rc != 0) {
            // The answers of the packets sent after it are still to come.
            answersOwed = 0;
            for (std::size_t later = answered + 1; later < sent; ++later) {
                answersOwed += exchanges[later].AnswerLength();
            }
            return rc;
        }
        carriedOut = answered + 1;
    }
    return 0;
}

// Tops the packets in flight up to the depth once a quarter of the window is free, in one
// write: the bridge gets new packets before it runs dry (answers come a frame's worth at a
// time), and a long sequence costs a write per quarter window rather than one per packet.
std::uint32_t BridgeLink::SendAhead(const BridgeBurst& burst, std::size_t& sent,
                                    std::size_t answered) {
    const std::size_t depth = pipelineDepth;
    const auto exchanges = burst.Exchanges();
    const std::size_t inFlight = sent - answered;
    if (sent == exchanges.size() || (inFlight > 0 && inFlight + depth / 4 > depth)) {
        return 0;
    }
    // A port that would keep the write waiting holds enough already: its answers come first.
    if (inFlight > 0 && !serial.CanWriteNow()) {
        return 0;
    }
    if (stopRequested.load()) {
        return EngineFailure(result::kStopRequested);
    }
    const std::size_t end = std::min(exchanges.size(), answered + depth);
    std::vector<std::uint8_t> packets;
    packets.reserve((end - sent) * kPacketSize);
    for (std::size_t i = sent; i < end; ++i) {
        const Packet packet = exchanges[i].Packet(burst.Port());
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    exchangeCount += end - sent;
    sent = end;
    lastResult = serial.Write(packets.data(), static_cast<std::uint32_t>(packets.size()));
    return lastResult == 0 ? 0 : SerialFailure(lastResult);
}

void BridgeLink::AdaptDepth(std::chrono::steady_clock::duration waited) {
    using namespace std::chrono_literals;
    // A wait this long with every packet of the window sent: the bridge ran out of packets.
    constexpr auto kStarved = 200us;
    // Packets queued ahead of an answer must be through well within its read time-out (60 ms
    // for a status answer).
    constexpr auto kQueueBound = 20ms;
    answerPace =
        (7 * answerPace + std::chrono::duration_cast<std::chrono::nanoseconds>(waited)) / 8;
    if (waited > kStarved) {
        pipelineDepth += pipelineDepth / 4;
    }
    const auto pace = std::max<std::chrono::nanoseconds>(answerPace, 1us);
    const auto byPace = static_cast<std::size_t>(kQueueBound / pace);
    pipelineDepth = std::clamp(std::min(pipelineDepth, byPace), std::size_t{4}, kLongestPipeline);
}

std::uint32_t BridgeLink::ReadAnswer(const BridgeExchange& exchange) {
    std::uint8_t answer[kDataResponseHeader + kMaxReadCount] = {};
    const std::uint8_t length = exchange.AnswerLength();
    std::uint32_t received = 0;
    exchangeStarted = std::chrono::steady_clock::now();
    lastResult = serial.Read(answer, length, &received);
    if (lastResult != 0) {
        return SerialFailure(lastResult);
    }
    // A short answer is a bad one: the bytes still to come belong to no packet we can name.
    const bool data = exchange.kind == BridgeExchange::Kind::Read;
    if (received < length ||
        (data ? CheckDataResponse(0, answer) : CheckStatusResponse(0, answer))) {
        return BadAnswer(answer, received, length);
    }
    if (data && exchange.count > 0) {
        std::memcpy(exchange.destination, answer + kDataResponseHeader, exchange.count);
    }
    ++goodAnswers;
    return 0;
}

void BridgeLink::Resynchronise() {
    if (!serial.IsOpen()) {
        return;
    }
    // First the answers still owed, each read bounded as ever, so a bridge slow to answer is
    // not taken for a quiet one; a read that brings nothing ends it (an answer was lost).
    while (answersOwed > 0) {
        std::uint8_t bytes[kDataResponseHeader + kMaxReadCount];
        const auto count = static_cast<std::uint32_t>(std::min(answersOwed, sizeof bytes));
        std::uint32_t received = 0;
        if (serial.Read(bytes, count, &received) != 0 || received == 0) {
            break;
        }
        answersOwed -= std::min<std::size_t>(received, answersOwed);
    }
    answersOwed = 0;
    // Then each read waits up to 20 ms for a byte: the line has gone quiet when none comes. The
    // bound keeps a bridge that chatters without end from holding the run.
    for (int round = 0; round < 1000; ++round) {
        std::uint8_t byte = 0;
        std::uint32_t received = 0;
        if (serial.Read(&byte, 1, &received) != 0 || received == 0) {
            break;
        }
        serial.Purge();
    }
    serial.Purge();
}

std::uint32_t BridgeLink::EngineFailure(std::uint32_t code) {
    lastFailure = {ResultSource::Engine, code};
    return code;
}

std::uint32_t BridgeLink::SerialFailure(std::uint32_t code, bool opening) {
    // 1247 and 1460 are no errno value; 6 is the class's closed port only when an open port was
    // needed and there was none (from Open it is ENXIO); 1 is a misuse the engine never makes.
    const bool own = code == CSerial::ERROR_ALREADY_INITIALIZED || code == CSerial::ERROR_TIMEOUT ||
                     (code == CSerial::ERROR_INVALID_HANDLE && !opening && !serial.IsOpen());
    lastFailure = {own ? ResultSource::SerialPort : ResultSource::System, code};
    return code;
}

std::uint32_t BridgeLink::NoteFailure(ResultSource source, std::uint32_t code) {
    lastFailure = {source, code};
    return code;
}
