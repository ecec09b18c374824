/*
 * Serves the master side of a pseudo-terminal on a background thread. The thread cuts the incoming
 * bytes into 70-byte packets, records each, asks the test's Answer function for a Delivery and
 * writes its pieces after their pauses. The recorded packets and the answered count are shared
 * with the test thread under the mutex, and answeredChanged wakes WaitUntilAnswered after each
 * delivery. The destructor sets `stopping`, which ends the serve loop within one poll timeout and
 * cuts pauses short, then joins the thread before closing both descriptors.
 */
#include "FakeBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr std::size_t kPacketSize = 70;
constexpr std::uint8_t kSpiRead = 2;

} // namespace

FakeBridge::FakeBridge(Answer answerFunction) : answer(std::move(answerFunction)) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    devicePath = ptsname(master);
    // The slave side is opened here and set raw. The line discipline then passes the client's
    // bytes to the master unchanged, with no echo or newline translation.
    slave = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) {
        throw std::runtime_error("cannot open " + devicePath);
    }
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    // The thread starts last, once master and slave are ready for Serve to use.
    thread = std::thread([this] { Serve(); });
}

FakeBridge::~FakeBridge() {
    stopping = true;
    thread.join();
    close(slave);
    close(master);
}

std::vector<Bytes> FakeBridge::Packets() const {
    std::lock_guard lock(mutex);
    return packets;
}

bool FakeBridge::WaitUntilAnswered(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex);
    // The predicate form also returns at once when the count was reached before the call, and it
    // rides out spurious wakeups.
    return answeredChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return answered >= count; });
}

Bytes FakeBridge::DefaultAnswer(const Bytes& packet, std::size_t) {
    // packet[1] tells a read from other commands and packet[3] gives the count. A read of 3 gets 9
    // bytes: a 6-byte head then 3 zeros. Anything else gets a 5-byte answer.
    if (packet[1] == kSpiRead) { // a data answer with as many zeros as asked for
        Bytes response(6 + packet[3], 0);
        response[0] = 0x7E;
        response[1] = 1;
        return response;
    }
    return {0x7E, 0, 0, 0, 0};
}

FakeBridge::Answer FakeBridge::WithIdentity(std::array<std::uint8_t, 3> identity) {
    return [identity](const Bytes& packet, std::size_t index) -> Delivery {
        Bytes response = DefaultAnswer(packet, index);
        // Only reads asking exactly three bytes get the identity, copied in after the 6-byte head.
        if (packet[1] == kSpiRead && packet[3] == identity.size()) {
            std::copy(identity.begin(), identity.end(), response.begin() + 6);
        }
        return response;
    };
}

void FakeBridge::Serve() {
    Bytes pending;
    while (!stopping) {
        pollfd fd{master, POLLIN, 0};
        // The 20 ms poll timeout bounds how long `stopping` goes unnoticed.
        if (poll(&fd, 1, 20) <= 0) {
            continue;
        }
        std::uint8_t buffer[512];
        const ssize_t n = (fd.revents & POLLIN) ? read(master, buffer, sizeof buffer) : 0;
        if (n <= 0) {
            // Readiness without data would spin this loop, so it sleeps a little first.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // `pending` keeps the bytes of a partial packet, and any bytes past 70, for the next read.
        pending.insert(pending.end(), buffer, buffer + n);
        while (pending.size() >= kPacketSize && !stopping) {
            const Bytes packet(pending.begin(), pending.begin() + kPacketSize);
            pending.erase(pending.begin(), pending.begin() + kPacketSize);
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex);
                // The index is taken and the packet recorded under the lock, but `answer` runs
                // outside it, so an Answer may call Packets without deadlock.
                index = packets.size();
                packets.push_back(packet);
            }
            Deliver(answer(packet, index));
            {
                std::lock_guard lock(mutex);
                // Counted only after Deliver returns, so a waiter knows every piece has been
                // written.
                ++answered;
            }
            answeredChanged.notify_all();
        }
    }
}

void FakeBridge::Deliver(const Delivery& delivery) {
    // Each pause counts from the end of the one before, however late this thread wakes.
    auto due = std::chrono::steady_clock::now();
    for (const Piece& piece : delivery.pieces) {
        // Deadlines add up. With pauses of 10 and 10 ms the pieces are due 10 and 20 ms after the
        // start, even if the first wake is late. `stopping` ends any wait early.
        due += std::chrono::milliseconds(piece.pauseMs);
        while (!stopping && std::chrono::steady_clock::now() < due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A piece with no bytes is a pause only. A failed write drops the pieces that remain.
        if (!piece.bytes.empty() && write(master, piece.bytes.data(), piece.bytes.size()) < 0) {
            return;
        }
    }
}

} // namespace testsupport
