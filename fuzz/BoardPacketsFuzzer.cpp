// Fuzzes the virtual board's packet parser: any byte stream, cut into any pieces, through the
// packet framer into the board model, optionally with a fault given in the --fault syntax.
//
// Checks: nothing crashes or trips a sanitizer; every answer is a status answer (5 bytes) or a
// data answer (6 + n bytes, n <= 32) that starts with the start byte (unless a garbage fault
// struck); and the same stream fed whole and fed in pieces gets exactly the same answers.
#include "ModelPool.h"

#include "sim/BoardModel.h"
#include "sim/Faults.h"
#include "sim/PacketFramer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kChips[] = {"nor-1m", "nor-16m", "dataflash-2m", "dataflash-16m"};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "board packets fuzzer: %s\n", what);
    std::abort();
}

// A board as the pseudo-terminal server drives it, keeping every answer it sends.
class Board : private sim::PacketSink {
public:
    explicit Board(sim::BoardModel& model) : model(model), packetsBefore(model.PacketsServed()) {}

    void AddFault(const sim::Fault& fault) { model.AddFault(fault); }
    void Feed(const std::uint8_t* data, std::size_t length) {
        if (!hungUp) {
            framer.Feed(data, length, *this);
        }
    }
    const std::vector<Bytes>& Answers() const { return answers; }
    std::uint64_t Packets() const { return model.PacketsServed() - packetsBefore; }

private:
    // Once the board has vanished it serves nothing more, not even the rest of the bytes that
    // arrived with the packet that made it vanish (as the pseudo-terminal server does).
    void Packet(const std::uint8_t* packet) override {
        if (!hungUp) {
            Keep(model.Packet(packet));
        }
    }
    void BadBytes(const std::uint8_t* bytes, std::size_t length, bool startsRun) override {
        if (!hungUp) {
            Keep(model.BadBytes(bytes, length, startsRun));
        }
    }

    void Keep(const sim::Reply& reply) {
        if (reply.hangUp) {
            hungUp = true;
            answers.push_back({0xDE, 0xAD}); // marks where the board vanished
            return;
        }
        if (!reply.send) {
            return; // dropped, or bad bytes that continue a run already answered
        }
        if (reply.length > reply.bytes.size()) {
            Fail("answer longer than the answer buffer");
        }
        const Bytes answer(reply.bytes.begin(), reply.bytes.begin() + reply.length);
        const bool status = answer.size() == sim::BridgeModel::StatusAnswerSize;
        const bool data = answer.size() >= sim::BridgeModel::DataAnswerHeader &&
                          answer.size() <= sim::BridgeModel::MaxAnswerSize;
        if (!status && !data) {
            Fail("answer of a length the bridge never gives");
        }
        if (answer[0] != sim::BridgeModel::StartByte &&
            answer[0] != sim::BoardModel::GarbageStartByte) {
            Fail("answer without its start byte");
        }
        answers.push_back(answer);
    }

    sim::BoardModel& model;
    const std::uint64_t packetsBefore;
    sim::PacketFramer framer;
    std::vector<Bytes> answers;
    bool hungUp = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    sim::BoardOptions options;
    options.chip = input.PickValueInArray(kChips);
    options.powerOfTwoPages = input.ConsumeBool();
    options.busyPolls = input.ConsumeIntegralInRange<int>(0, 3);
    std::optional<sim::Fault> fault;
    if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
        std::string error;
        fault = sim::ParseFault(input.ConsumeRandomLengthString(64), error);
        if (fault && fault->kind == sim::FaultKind::SlowAnswer) {
            fault->delayMs = 0; // nothing waits here; the delay is only a number in the reply
        }
    }
    Bytes cuts = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    const Bytes stream = input.ConsumeRemainingBytes<std::uint8_t>();

    // A fault may count packets from the board's start: those runs get new boards.
    Board whole(fuzzpool::Model(options, 0, fault.has_value()));
    Board pieces(fuzzpool::Model(options, 1, fault.has_value()));
    if (fault) {
        whole.AddFault(*fault);
        pieces.AddFault(*fault);
    }
    whole.Feed(stream.data(), stream.size());
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t piece = cuts.empty() ? 1 : 1 + cuts[i % cuts.size()] % 97;
        const std::size_t length = std::min(piece, stream.size() - at);
        pieces.Feed(stream.data() + at, length);
        at += length;
    }

    if (whole.Answers() != pieces.Answers()) {
        Fail("the same bytes in other pieces got other answers");
    }
    if (whole.Packets() != pieces.Packets()) {
        Fail("the same bytes in other pieces made another number of packets");
    }
    return 0;
}
