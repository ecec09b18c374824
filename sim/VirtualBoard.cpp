#include "VirtualBoard.h"

#include "BoardModel.h"
#include "BridgePace.h"
#include "PacketFramer.h"
#include "PtyServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace sim {
namespace {
using Clock = std::chrono::steady_clock;
// A packet begun and left unfinished this long is dropped (PacketFramer.h: what the board
// assumes of part of a packet followed by silence); the bytes after it are refused.
constexpr std::chrono::milliseconds StalePacket{500};
// Bytes refused (no start byte where a packet must begin, or the rest of a dropped part) are
// refused until no byte has come for this long; the next byte may then begin a packet. The
// tool's own wait for a quiet line after a failed burst is 20 ms: well inside it.
constexpr std::chrono::milliseconds QuietLine{10};
} // namespace

// Fast timing answers each packet as soon as it is carried out (after any latency). Realistic
// timing paces the bridge (BridgePace): a packet is carried out as it comes in, at the time the
// bridge would start it (the flash's busy times run from there), holds its place in the bounded
// receive buffer until that time plus its own, and its answer leaves at a USB frame boundary.
// Carrying packets out ahead of the clock spares a wake-up per packet, which would otherwise
// make a burst slower than the bridge it models.
struct VirtualBoard::Impl final : PtyHandler, PacketSink {
    explicit Impl(const BoardOptions& options)
        : board(options), withFile(!options.transcriptPath.empty()),
          paced(options.timing == Timing::Realistic),
          receivePackets(std::max<std::uint32_t>(1, options.link.receivePackets)),
          pace(options.link, Clock::now()) {}

    // PtyHandler, on the serving thread.
    void Received(const std::uint8_t* data, std::size_t length, PtyServer&) override {
        lastByte = Clock::now();
        framer.Feed(data, length, *this);
        if (paced) {
            Pump(Clock::now());
        }
    }
    std::size_t InputRoom() const override {
        if (!paced) {
            return SIZE_MAX;
        }
        const auto now = Clock::now();
        while (!underWay.empty() && underWay.front() <= now) {
            underWay.pop_front();
        }
        const std::size_t held = waiting.size() + underWay.size();
        if (held >= receivePackets) {
            return 0;
        }
        const std::size_t room = (receivePackets - held) * BridgeModel::PacketSize;
        return room > framer.PartialSize() ? room - framer.PartialSize() : 0;
    }
    void Drained() override {
        if (withFile) {
            std::lock_guard lock(mutex);
            board.Log().Flush();
        }
    }
    void ClientClosed() override {
        DropPartial();
        framer.Reset(); // a new client starts afresh
        // What the client sent is carried out; answers have no one to go to.
        Pump(Clock::now());
        outgoing.clear();
        if (packetsThisVisit > 0) {
            ++clientsLeft;
        }
        packetsThisVisit = 0;
        Drained();
    }
    std::optional<Clock::time_point> TimerDue() const override {
        std::optional<Clock::time_point> due;
        const auto soonest = [&due](Clock::time_point when) {
            due = due ? std::min(*due, when) : when;
        };
        if (framer.PartialSize() > 0 && waiting.empty()) {
            soonest(StaleAt());
        }
        if (framer.Refusing()) {
            soonest(lastByte + QuietLine);
        }
        if (!waiting.empty()) {
            soonest(pace.StartOf(waiting.front().arrival));
        }
        if (!outgoing.empty()) {
            soonest(outgoing.front().leaves);
        }
        if (!underWay.empty()) {
            soonest(underWay.front()); // room in the receive buffer again
        }
        return due;
    }
    void Timer() override {
        const auto now = Clock::now();
        if (framer.PartialSize() > 0 && waiting.empty() && now >= StaleAt()) {
            DropPartial();
            framer.DropStale();
        }
        if (framer.Refusing() && now >= lastByte + QuietLine) {
            framer.LineQuiet();
        }
        if (paced) {
            Pump(now);
            Drained();
        }
    }

    // PacketSink.
    void Packet(const std::uint8_t* packet) override {
        if (server.HungUp()) {
            return;
        }
        ++packetsThisVisit;
        if (paced) {
            waiting.push_back({std::vector<std::uint8_t>(packet, packet + BridgeModel::PacketSize),
                               true, false, Clock::now()});
            return;
        }
        Deliver(Carry({packet, packet + BridgeModel::PacketSize}, true, false));
    }
    void BadBytes(const std::uint8_t* bytes, std::size_t length, bool startsRun) override {
        if (server.HungUp()) {
            return;
        }
        ++packetsThisVisit;
        if (paced) {
            waiting.push_back({std::vector<std::uint8_t>(bytes, bytes + length), false, startsRun,
                               Clock::now()});
            return;
        }
        Deliver(Carry({bytes, bytes + length}, false, startsRun));
    }

    Reply Carry(const std::vector<std::uint8_t>& bytes, bool isPacket, bool startsRun,
                std::optional<Clock::time_point> at = std::nullopt) {
        std::lock_guard lock(mutex);
        return isPacket ? board.Packet(bytes.data(), at)
                        : board.BadBytes(bytes.data(), bytes.size(), startsRun);
    }

    void Deliver(const Reply& reply) {
        if (reply.hangUp) {
            server.HangUp();
            Drained();
            return;
        }
        if (!reply.send || !server.Pause(std::chrono::microseconds(reply.delayUs))) {
            return;
        }
        server.Send(reply.bytes.data(), reply.length);
    }

    // Realistic timing: carries out the packets received, each at the time the bridge would
    // start it, then sends the answers whose frame has come, together.
    void Pump(Clock::time_point now) {
        while (!waiting.empty() && !server.HungUp()) {
            const auto start = pace.StartOf(waiting.front().arrival);
            const Incoming item = std::move(waiting.front());
            waiting.pop_front();
            const Reply reply = Carry(item.bytes, item.isPacket, item.startsRun, start);
            if (reply.hangUp) {
                server.HangUp();
                outgoing.clear();
                return;
            }
            const std::size_t busBytes = item.isPacket ? BridgeModel::BusBytes(item.bytes.data()) : 0;
            const auto leaves = pace.Carry(start, busBytes, reply.delayUs);
            underWay.push_back(pace.IdleAt());
            if (reply.send) {
                outgoing.push_back({leaves, reply.bytes, reply.length});
            }
        }
        std::vector<std::uint8_t> frame;
        while (!outgoing.empty() && outgoing.front().leaves <= now) {
            const Outgoing& answer = outgoing.front();
            frame.insert(frame.end(), answer.bytes.begin(), answer.bytes.begin() + answer.length);
            outgoing.pop_front();
        }
        if (!frame.empty()) {
            server.Send(frame.data(), frame.size());
        }
    }

    Clock::time_point StaleAt() const { return std::max(lastByte, pace.IdleAt()) + StalePacket; }

    // Records the partial packet as discarded; the framer is told what follows.
    void DropPartial() {
        if (framer.PartialSize() > 0) {
            std::lock_guard lock(mutex);
            board.DropPartial(framer.Partial(), framer.PartialSize());
        }
    }

    struct Incoming {
        std::vector<std::uint8_t> bytes;
        bool isPacket;
        bool startsRun;
        Clock::time_point arrival;
    };
    struct Outgoing {
        Clock::time_point leaves;
        BridgeModel::Answer bytes;
        std::size_t length;
    };

    mutable std::mutex mutex; // guards board
    BoardModel board;
    const bool withFile;
    const bool paced;
    const std::size_t receivePackets;
    // The serving thread's own.
    PacketFramer framer;
    Clock::time_point lastByte;
    std::uint64_t packetsThisVisit = 0;
    std::atomic<std::uint64_t> clientsLeft{0};
    BridgePace pace;
    std::deque<Incoming> waiting;
    std::deque<Outgoing> outgoing;
    mutable std::deque<Clock::time_point> underWay; // when each packet carried out is done
    PtyServer server; // last: stops serving before the rest goes
};

VirtualBoard::VirtualBoard(BoardOptions options) : impl(std::make_unique<Impl>(options)) {
    impl->server.Start(*impl);
}

VirtualBoard::~VirtualBoard() {
    impl->server.Stop();
}

const std::string& VirtualBoard::DevicePath() const {
    return impl->server.DevicePath();
}

const ChipModel& VirtualBoard::Chip() const {
    return impl->board.Flash().Model();
}

void VirtualBoard::AddFault(const Fault& fault) {
    std::lock_guard lock(impl->mutex);
    impl->board.AddFault(fault);
}

void VirtualBoard::ClearFaults() {
    std::lock_guard lock(impl->mutex);
    impl->board.ClearFaults();
}

std::vector<std::uint8_t> VirtualBoard::Flash() const {
    std::lock_guard lock(impl->mutex);
    const FlashChip& flash = impl->board.Flash();
    return flash.Read(0, flash.Model().size);
}

void VirtualBoard::SetFlash(const std::vector<std::uint8_t>& contents, std::uint32_t address) {
    std::lock_guard lock(impl->mutex);
    impl->board.SetFlash(contents, address);
}

bool VirtualBoard::PowerOfTwoPages() const {
    std::lock_guard lock(impl->mutex);
    return impl->board.Flash().PowerOfTwoPages();
}

bool VirtualBoard::PageSizeSwitchPending() const {
    std::lock_guard lock(impl->mutex);
    return impl->board.Flash().PageSizeSwitchPending();
}

void VirtualBoard::PowerCycle() {
    std::lock_guard lock(impl->mutex);
    impl->board.PowerCycle();
}

FpgaState VirtualBoard::Fpga() const {
    std::lock_guard lock(impl->mutex);
    return impl->board.Fpga();
}

std::uint64_t VirtualBoard::PacketsServed() const {
    std::lock_guard lock(impl->mutex);
    return impl->board.PacketsServed();
}

std::uint64_t VirtualBoard::FlashBusyUs() const {
    std::lock_guard lock(impl->mutex);
    return impl->board.Flash().TotalBusyUs();
}

bool VirtualBoard::FlashBusy() const {
    std::lock_guard lock(impl->mutex);
    return impl->board.Flash().BusyNow();
}

std::uint64_t VirtualBoard::ClientsLeft() const {
    return impl->clientsLeft.load();
}

bool VirtualBoard::HungUp() const {
    return impl->server.HungUp();
}

std::vector<std::string> VirtualBoard::Transcript() const {
    std::lock_guard lock(impl->mutex);
    return impl->board.Log().Lines();
}

void VirtualBoard::ClearTranscript() {
    std::lock_guard lock(impl->mutex);
    impl->board.Log().Clear();
}

} // namespace sim
