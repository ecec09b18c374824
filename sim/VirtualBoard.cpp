#include "VirtualBoard.h"

#include "BoardModel.h"
#include "PacketFramer.h"
#include "PtyServer.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace sim {
namespace {
// A packet begun and left unfinished this long is dropped, so the next one starts afresh.
constexpr std::chrono::milliseconds StalePacket{500};
} // namespace

struct VirtualBoard::Impl final : PtyHandler, PacketSink {
    explicit Impl(const BoardOptions& options)
        : board(options), withFile(!options.transcriptPath.empty()) {}

    // PtyHandler, on the serving thread.
    void Received(const std::uint8_t* data, std::size_t length, PtyServer&) override {
        lastByte = std::chrono::steady_clock::now();
        framer.Feed(data, length, *this);
    }
    void Drained() override {
        if (withFile) {
            std::lock_guard lock(mutex);
            board.Log().Flush();
        }
    }
    void ClientClosed() override {
        DropPartial();
        if (packetsThisVisit > 0) {
            ++clientsLeft;
        }
        packetsThisVisit = 0;
        Drained();
    }
    std::optional<std::chrono::steady_clock::time_point> TimerDue() const override {
        if (framer.Idle()) {
            return std::nullopt;
        }
        return lastByte + StalePacket;
    }
    void Timer() override { DropPartial(); }

    // PacketSink.
    void Packet(const std::uint8_t* packet) override {
        if (server.HungUp()) {
            return;
        }
        ++packetsThisVisit;
        Reply reply;
        {
            std::lock_guard lock(mutex);
            reply = board.Packet(packet);
        }
        Deliver(reply);
    }
    void BadBytes(const std::uint8_t* bytes, std::size_t length, bool startsRun) override {
        if (server.HungUp()) {
            return;
        }
        ++packetsThisVisit;
        Reply reply;
        {
            std::lock_guard lock(mutex);
            reply = board.BadBytes(bytes, length, startsRun);
        }
        Deliver(reply);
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

    void DropPartial() {
        if (framer.PartialSize() > 0) {
            std::lock_guard lock(mutex);
            board.DropPartial(framer.Partial(), framer.PartialSize());
        }
        framer.Reset();
    }

    mutable std::mutex mutex; // guards board
    BoardModel board;
    const bool withFile;
    // The serving thread's own.
    PacketFramer framer;
    std::chrono::steady_clock::time_point lastByte;
    std::uint64_t packetsThisVisit = 0;
    std::atomic<std::uint64_t> clientsLeft{0};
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
