// BridgeLink: the one link to the board's bridge. It owns the serial port, makes the exchange of
// one 70-byte command packet for one response packet (SendCommand and the response checks),
// counts the exchanges and records where the latest failing code came from. It carries out a
// sequence of bridge commands (BridgeBurst) either one exchange at a time (lockstep: the port
// purged before every packet, each answer awaited; the packet in SendCommand's three writes, or
// in one) or with several packets in flight (pipelined: answers read in order, nothing purged
// inside the sequence). Nothing else writes to the serial port.
#pragma once

#include "BridgeBurst.h"
#include "ResultCodes.h"
#include "Serial/Serial.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

enum class LinkMode {
    Lockstep,  // one exchange at a time, each answer awaited: SendCommand, the Parts' traffic
    Single,    // one exchange at a time, each packet in one write: the update's fallback
    Pipelined, // up to the depth of packets in flight, answers read in order
};

class BridgeLink {
public:
    // Packets in flight, pipelined: 16 to begin with; more while the answers keep the link
    // waiting with the window full (the port takes what the bridge cannot hold yet, as USB flow
    // control does), never more than the longest, nor more than the answers' measured pace
    // lets through in a fraction of an answer's read time-out; and none are added while the
    // port would not take them without waiting (CSerial::CanWriteNow).
    static constexpr std::size_t kPipelineDepth = 16;
    static constexpr std::size_t kLongestPipeline = 128;

    BridgeLink() = default;
    ~BridgeLink();
    BridgeLink(const BridgeLink&) = delete;
    BridgeLink& operator=(const BridgeLink&) = delete;

    // Opens the device and sets it up (19200 baud, 8N1, no flow control, reads that return
    // promptly). On a failure a half-opened port is closed and the failing step's result
    // returned.
    std::uint32_t Open(const char* deviceName);
    void Close();
    bool IsOpen() const { return serial.IsOpen(); }

    // One exchange: purge, the packet in three writes (32, 32, 6 bytes), one read of
    // responseLength bytes. Gives the transport's result; the caller checks the answer.
    std::uint32_t SendCommand(const std::uint8_t* packet, std::uint8_t* response,
                              std::uint8_t responseLength) {
        return Exchange(packet, response, responseLength, false);
    }
    // An exchange answered by a status response: 0, the transport's result, or kBadResponse
    // for an answer that is short, malformed or negative. `whole`: the packet in one write.
    std::uint32_t SendStatusCommand(const std::uint8_t* packet, bool whole = false);
    // An exchange answered by a data response of count bytes, copied to destination: 0, the
    // transport's result, or kBadResponse (missing bytes never pass as zeros).
    std::uint32_t SendDataCommand(const std::uint8_t* packet, std::uint8_t* destination,
                                  std::uint8_t count, bool whole = false);

    // Carries out the sequence in order and checks every answer. Returns 0, or the result of
    // the first exchange that failed; then `carriedOut` counts the exchanges before it whose
    // answers were good.
    std::uint32_t Run(const BridgeBurst& burst, LinkMode mode, std::size_t& carriedOut);
    std::uint32_t Run(const BridgeBurst& burst, LinkMode mode = LinkMode::Lockstep) {
        std::size_t carriedOut = 0;
        return Run(burst, mode, carriedOut);
    }
    // After a pipelined sequence that failed: waits until the bridge has answered everything
    // still in flight (the line stays quiet), then purges, so the next exchange starts in step.
    void Resynchronise();

    // Stopping from outside (a signal-handling thread, another thread): from the request on,
    // every exchange fails with result::kStopRequested before anything is sent, so the run
    // ends at its next exchange, until ClearStopRequest. Lock-free, safe from any thread.
    void RequestStop() { stopRequested.store(true); }
    bool StopRequested() const { return stopRequested.load(); }
    void ClearStopRequest() { stopRequested.store(false); }

    // Result of the last serial step or exchange (the transport's result, before the checks).
    std::uint32_t LastResult() const { return lastResult; }
    // Exchanges made since construction (or the last reset).
    std::uint64_t ExchangeCount() const { return exchangeCount; }
    void ResetExchangeCount() { exchangeCount = 0; }

    // Where the latest failing code came from.
    ResultCause LastFailure() const { return lastFailure; }
    // Record a failure and return its code: one of the engine's own codes, a serial port
    // result (opening: the result of Open, which never gives the class's closed-port number),
    // or one met elsewhere (a file the front end read).
    std::uint32_t EngineFailure(std::uint32_t code);
    std::uint32_t SerialFailure(std::uint32_t code, bool opening = false);
    std::uint32_t NoteFailure(ResultSource source, std::uint32_t code);

    // For tests that watch the descriptor under the port.
    const CSerial& Port() const { return serial; }

private:
    // Records kBadResponse with what came for an answer of `expected` bytes.
    std::uint32_t BadAnswer(const std::uint8_t* answer, std::uint32_t received,
                            std::uint32_t expected);
    // SendCommand's exchange; `whole`: the packet in one write instead of three.
    std::uint32_t Exchange(const std::uint8_t* packet, std::uint8_t* response,
                           std::uint8_t responseLength, bool whole);
    std::uint32_t RunLockstep(const BridgeBurst& burst, bool whole, std::size_t& carriedOut);
    std::uint32_t RunOne(std::uint8_t port, const BridgeExchange& exchange, bool whole);
    std::uint32_t RunPipelined(const BridgeBurst& burst, std::size_t& carriedOut);
    std::uint32_t SendAhead(const BridgeBurst& burst, std::size_t& sent, std::size_t answered);
    std::uint32_t ReadAnswer(const BridgeExchange& exchange);
    // After an answer read with the window full: `waited` for it.
    void AdaptDepth(std::chrono::steady_clock::duration waited);

    CSerial serial;
    std::uint32_t lastResult = 0;
    std::uint32_t lastResponseLength = 0; // bytes the last exchange's Read received
    std::uint64_t exchangeCount = 0;
    std::uint64_t goodAnswers = 0; // since the port was opened
    std::size_t answersOwed = 0;   // bytes of answers to a failed pipelined sequence still due
    std::size_t pipelineDepth = kPipelineDepth;
    std::chrono::nanoseconds answerPace{0}; // mean wait for an answer with the window full
    std::chrono::steady_clock::time_point exchangeStarted{};
    ResultCause lastFailure;
    std::atomic<bool> stopRequested{false};
};
