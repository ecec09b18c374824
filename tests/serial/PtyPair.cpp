/*
 * Opens a pseudo-terminal pair, puts the master side in raw, non-blocking mode and keeps both ends
 * open; the test reads and writes the master while CSerial opens the slave through the recorded
 * path. Send and Receive loop over partial transfers, and poll bounds each wait so neither call
 * hangs. HangUp closes only the master and marks it -1, so the destructor still closes the slave
 * but skips the master.
 */
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

PtyPair::PtyPair() {
    char name[256] = {};
    // openpty writes the slave's path into name. A failure is recorded but construction goes on,
    // so later calls on this pair fail on their own descriptors.
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        ADD_FAILURE() << "openpty: " << errno;
    termios raw{};
    tcgetattr(m_master, &raw);
    // Raw attributes turn off echo and line translation, so the bytes sent by either side arrive
    // unchanged.
    cfmakeraw(&raw);
    tcsetattr(m_master, TCSANOW, &raw);
    // Non-blocking mode lets Drain stop when the queue is empty, and leaves all waiting to poll
    // with its time limit.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_devicePath = name;
}

PtyPair::~PtyPair() {
    close(m_slave);
    // HangUp may already have closed the master and left -1 in its place.
    if (m_master >= 0)
        close(m_master);
}

void PtyPair::Send(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(m_master, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // A zero write, EAGAIN or EINTR waits up to 100 ms for room and retries; any other error
        // ends the send with a recorded failure, possibly with only part of the bytes sent.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "write to master: " << errno;
            return;
        }
        pollfd p{m_master, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

std::string PtyPair::Receive(std::size_t count, int timeoutMs) const {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    // Returns early with what arrived once the deadline passes or poll finds nothing; for example,
    // count 5 with only "abc" sent gives "abc" after timeoutMs. Each read is capped so the total
    // never exceeds count.
    while (received.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = read(m_master, buffer, std::min(sizeof buffer, count - received.size()));
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

std::string PtyPair::Drain() const {
    std::string received;
    char buffer[4096];
    ssize_t n;
    // The loop ends on the first read that fails with EAGAIN on the non-blocking master, or at end
    // of input.
    while ((n = read(m_master, buffer, sizeof buffer)) > 0)
        received.append(buffer, static_cast<std::size_t>(n));
    return received;
}

bool PtyPair::WaitUntilDeviceReadable(int timeoutMs) const {
    pollfd p{m_slave, POLLIN, 0};
    // Watches the slave, the side CSerial reads, so success means the bytes have crossed the pair.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

bool PtyPair::WaitUntilDeviceHasRead(int timeoutMs) const {
    // Nothing signals an emptied input queue, so its count is looked at every millisecond.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int waiting = 0;
        // FIONREAD gives the number of bytes still waiting on the slave; an ioctl failure counts
        // as not emptied.
        if (ioctl(m_slave, FIONREAD, &waiting) != 0)
            return false;
        if (waiting == 0)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PtyPair::HangUp() {
    // Setting -1 keeps the destructor from closing the descriptor a second time; Master() returns
    // -1 from then on.
    close(m_master);
    m_master = -1;
}
