/*
 * Serves a pseudo-terminal as a bridge. The constructor opens the master side in raw mode and
 * starts a thread. That thread cuts incoming bytes into fixed-size packets, has the board model
 * answer each one under the mutex, and writes whatever the test's Answer makes of that reply. The
 * destructor sets stopping, joins the thread, and only then closes the master.
 */
#include "RawBridge.h"

#include "FaultCases.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace faults {

RawBridge::RawBridge(const std::string& chip, Answer answer)
    : answer(std::move(answer)), board(std::make_unique<sim::BoardModel>(BoardFor(chip))) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    devicePath = ptsname(master);
    termios mode{};
    tcgetattr(master, &mode);
    cfmakeraw(&mode);
    tcsetattr(master, TCSANOW, &mode);
    // The thread starts last, once master, devicePath and board are set, because Serve uses them.
    thread = std::thread([this] { Serve(); });
}

RawBridge::~RawBridge() {
    stopping = true;
    thread.join();
    close(master);
}

std::vector<std::uint8_t> RawBridge::Flash() const {
    std::lock_guard lock(mutex);
    return board->Flash().Read(0, board->Flash().Model().size);
}

void RawBridge::AddFault(const sim::Fault& fault) {
    std::lock_guard lock(mutex);
    board->AddFault(fault);
}

void RawBridge::Serve() {
    std::vector<std::uint8_t> pending;
    std::size_t index = 0;
    while (!stopping) {
        pollfd fd{master, POLLIN, 0};
        // The 20 ms poll timeout lets the loop notice stopping within about that long.
        if (poll(&fd, 1, 20) <= 0) {
            continue;
        }
        if (!(fd.revents & POLLIN)) { // no client holds the device
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        std::uint8_t buffer[512];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        // Bytes short of a whole packet stay in pending until the next read completes one.
        while (pending.size() >= sim::BridgeModel::PacketSize && !stopping) {
            const std::vector<std::uint8_t> packet(pending.begin(),
                                                   pending.begin() + sim::BridgeModel::PacketSize);
            pending.erase(pending.begin(), pending.begin() + sim::BridgeModel::PacketSize);
            std::vector<std::uint8_t> proper;
            {
                std::lock_guard lock(mutex);
                const sim::Reply reply = board->Packet(packet.data());
                if (reply.send) {
                    proper.assign(reply.bytes.begin(), reply.bytes.begin() + reply.length);
                }
            }
            // Deliver runs outside the lock, so pauses in an answer do not hold up Flash or
            // AddFault on the test thread. index counts every packet, answered or not.
            Deliver(answer(packet, index++, proper));
        }
    }
}

void RawBridge::Deliver(const Delivery& delivery) {
    for (const Piece& piece : delivery) {
        // Pauses are slept in slices of at most 5 ms, so a stop cuts them short. A failed write
        // drops the rest of the delivery.
        for (int left = piece.pauseMs; left > 0 && !stopping; left -= 5) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 5)));
        }
        if (!piece.bytes.empty() && write(master, piece.bytes.data(), piece.bytes.size()) < 0) {
            return;
        }
    }
}

} // namespace faults
