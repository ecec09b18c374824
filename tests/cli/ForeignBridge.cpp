/*
 * Runs a fake board on a pseudo-terminal and answers its traffic from a background thread. The
 * constructor opens and unlocks the master, opens the slave at ptsname and then starts Serve, so
 * DevicePath is ready before the first read. Serve collects bytes into fixed 70-byte packets and
 * answers each with a short reply. For a packet whose second byte is kSpiRead, the reply also
 * carries the number of bytes that packet's fourth byte asks for. The destructor sets stopping,
 * joins the thread, then closes both descriptors.
 */
#include "ForeignBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t kPacketSize = 70;
constexpr std::uint8_t kSpiRead = 2;

} // namespace

ForeignBridge::ForeignBridge(std::array<std::uint8_t, 3> identity) : identity(identity) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    devicePath = ptsname(master);
    slave = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    server = std::thread([this] { Serve(); });
}

ForeignBridge::~ForeignBridge() {
    // Serve checks this flag only between polls, so join waits at most about one 20 ms poll
    // timeout.
    stopping = true;
    server.join();
    close(slave);
    close(master);
}

void ForeignBridge::Serve() {
    std::vector<std::uint8_t> pending;
    while (!stopping) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0 || !(fd.revents & POLLIN)) {
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        // A partial packet is never answered: its bytes stay in pending until a later read
        // completes it.
        while (pending.size() >= kPacketSize) {
            std::vector<std::uint8_t> response{0x7E, 0, 0, 0, 0};
            if (pending[1] == kSpiRead) {
                response = {0x7E, 1, 0, 0, 0, 0};
                // If pending[3] is 5, the reply carries the three identity bytes and then two
                // zeros.
                for (std::uint8_t i = 0; i < pending[3]; ++i) {
                    response.push_back(i < identity.size() ? identity[i] : 0);
                }
            }
            pending.erase(pending.begin(), pending.begin() + kPacketSize);
            // A failed write ends the thread, and the destructor still joins it.
            if (write(master, response.data(), response.size()) < 0) {
                return;
            }
        }
    }
}
