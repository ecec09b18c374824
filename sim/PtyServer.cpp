#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <cstdint>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace sim {
namespace {

constexpr std::size_t ReadChunk = 4096;
// How often to look for a returning client when inotify cannot tell.
constexpr int ClientCheckMs = 2;
constexpr int ClientCheckWithNotifyMs = 100;

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PtyServer::PtyServer() {
    try {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master < 0) {
            ThrowErrno("posix_openpt");
        }
        if (grantpt(master) != 0 || unlockpt(master) != 0) {
            ThrowErrno("unlockpt");
        }
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0) {
            ThrowErrno("ptsname_r");
        }
        devicePath = name;
        // Raw mode on the slave (set through the master, before any client opens it): no echo,
        // no line editing, no translation, so every byte passes as it is.
        termios mode{};
        if (tcgetattr(master, &mode) != 0) {
            ThrowErrno("tcgetattr");
        }
        cfmakeraw(&mode);
        cfsetspeed(&mode, B19200);
        if (tcsetattr(master, TCSANOW, &mode) != 0) {
            ThrowErrno("tcsetattr");
        }
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ThrowErrno("eventfd");
        }
    } catch (...) {
        CloseMaster();
        if (wake >= 0) {
            close(wake);
        }
        throw;
    }
    // The server's own hold is taken before the watch, so that only clients are counted.
    slave = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const std::uint32_t events = slave >= 0 ? IN_OPEN | IN_CLOSE : IN_OPEN;
    if (notify >= 0 && inotify_add_watch(notify, devicePath.c_str(), events) < 0) {
        close(notify);
        notify = -1;
    }
    if (notify < 0 && slave >= 0) {
        close(slave);
        slave = -1;
    }
}

PtyServer::~PtyServer() {
    Stop();
    close(wake);
    if (notify >= 0) {
        close(notify);
    }
}

void PtyServer::Start(PtyHandler& handler) {
    thread = std::thread([this, &handler] { Serve(handler); });
}

void PtyServer::Stop() {
    stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
    if (thread.joinable()) {
        thread.join();
    }
    CloseMaster();
}

// The server's hold on the slave goes with the master, so that the device vanishes. The master
// goes first: closed after the slave, the next pseudo-terminal given the same number was at
// times never reached by its client (seen in the engine's tests, one run in ten).
void PtyServer::CloseMaster() {
    if (master >= 0) {
        close(master);
        master = -1;
    }
    if (slave >= 0) {
        close(slave);
        slave = -1;
    }
}

void PtyServer::HangUp() {
    hungUp = true;
    CloseMaster();
}

void PtyServer::Serve(PtyHandler& handler) {
    if (slave >= 0) {
        ServeHoldingSlave(handler);
        return;
    }
    while (!stopping && !hungUp) {
        // While the handler has no room, only a hang-up (always reported) wakes us for input.
        const short wanted = handler.InputRoom() > 0 ? POLLIN : 0;
        pollfd fds[2] = {{wake, POLLIN, 0}, {master, wanted, 0}};
        const auto timeout = Timeout(handler);
        if (ppoll(fds, 2, timeout ? &*timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if ((fds[1].revents & POLLIN) || ((fds[1].revents & POLLHUP) && wanted == 0)) {
            // Once the client has gone, what it sent is all there will be.
            ReadAvailable(handler, (fds[1].revents & POLLHUP) != 0);
        }
        const auto due = handler.TimerDue();
        if (due && std::chrono::steady_clock::now() >= *due) {
            handler.Timer();
        }
        if (hungUp || (fds[1].revents & (POLLERR | POLLNVAL))) {
            break;
        }
        if (fds[1].revents & POLLHUP) {
            handler.ClientClosed();
            if (!WaitForClient(handler)) {
                break;
            }
        }
    }
}

void PtyServer::ServeHoldingSlave(PtyHandler& handler) {
    while (!stopping && !hungUp) {
        const short wanted = handler.InputRoom() > 0 ? POLLIN : 0;
        pollfd fds[3] = {{wake, POLLIN, 0}, {master, wanted, 0}, {notify, POLLIN, 0}};
        // A departure counted while sending is handled at once.
        const std::optional<timespec> timeout =
            clientLeft ? std::optional<timespec>(timespec{}) : Timeout(handler);
        if (ppoll(fds, 3, timeout ? &*timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        CountClients();
        if (std::exchange(clientLeft, false)) {
            ClientLeft(handler);
        }
        if (fds[1].revents & POLLIN) {
            ReadAvailable(handler, false);
        }
        const auto due = handler.TimerDue();
        if (due && std::chrono::steady_clock::now() >= *due) {
            handler.Timer();
        }
        if (hungUp || (fds[1].revents & (POLLERR | POLLNVAL))) {
            break;
        }
    }
}

void PtyServer::CountClients() {
    alignas(inotify_event) char events[4096];
    ssize_t length = 0;
    while ((length = read(notify, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) {
                ++clients;
            } else if ((event->mask & IN_CLOSE) && clients > 0 && --clients == 0) {
                clientLeft = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// The bytes waiting are counted before the clients are: when none has come since, they are all
// the last client's (a new one opens before it writes), and are handled as its visit's end; the
// next client's first bytes are never taken for the end of the last visit.
void PtyServer::ClientLeft(PtyHandler& handler) {
    int waiting = 0;
    if (ioctl(master, FIONREAD, &waiting) != 0) {
        waiting = 0;
    }
    CountClients();
    if (clients == 0 && waiting > 0) {
        ReadAvailable(handler, true, static_cast<std::size_t>(waiting));
    }
    handler.ClientClosed();
    CountClients();
    if (clients == 0) { // else the next client has come, and the port is its own
        tcflush(slave, TCIFLUSH);
        ioctl(slave, TIOCNXCL);
    }
}

// Reads what has arrived. One read is usually all: a short read means the queue is empty, and
// sparing the read that would say so keeps an exchange to the three system calls a bare
// responder makes (poll, read, write). `toTheEnd` reads on until the queue says it is empty.
bool PtyServer::ReadAvailable(PtyHandler& handler, bool toTheEnd, std::size_t most) {
    std::uint8_t buffer[ReadChunk];
    bool received = false;
    while (!hungUp && most > 0) {
        // Once the client has gone, nothing waits for room: take what it left.
        const std::size_t room = std::min(
            most, toTheEnd ? sizeof buffer : std::min(sizeof buffer, handler.InputRoom()));
        if (room == 0) {
            break;
        }
        const ssize_t count = read(master, buffer, room);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break; // empty (EAGAIN), or no client holds the slave (EIO)
        }
        received = true;
        most -= static_cast<std::size_t>(count);
        handler.Received(buffer, static_cast<std::size_t>(count), *this);
        if (static_cast<std::size_t>(count) < room && !toTheEnd) {
            break;
        }
    }
    if (received) {
        handler.Drained();
    }
    return received;
}

// While no client holds the slave the master reports a hang-up without end, so it cannot be
// polled; look again when inotify reports an open, or every few milliseconds.
bool PtyServer::WaitForClient(PtyHandler& handler) {
    while (!stopping && !hungUp) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {notify, POLLIN, 0}};
        const int timeout = notify >= 0 ? ClientCheckWithNotifyMs : ClientCheckMs;
        if (poll(fds, notify >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[0].revents != 0) {
            return false;
        }
        if (notify >= 0 && fds[1].revents != 0) {
            char events[1024];
            while (read(notify, events, sizeof events) > 0) {
            }
        }
        // A client may have come, written and gone while we waited.
        const bool received = ReadAvailable(handler, true);
        pollfd probe{master, POLLIN, 0};
        if (hungUp || poll(&probe, 1, 0) < 0) {
            return false;
        }
        if (!(probe.revents & POLLHUP)) {
            return true;
        }
        if (received) {
            handler.ClientClosed();
        }
    }
    return false;
}

std::optional<timespec> PtyServer::Timeout(const PtyHandler& handler) const {
    const auto due = handler.TimerDue();
    if (!due) {
        return std::nullopt;
    }
    const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                               *due - std::chrono::steady_clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
}

bool PtyServer::Pause(std::chrono::microseconds duration) {
    if (duration.count() <= 0) {
        return !stopping;
    }
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!stopping) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return true;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        pollfd stop{wake, POLLIN, 0};
        if (ppoll(&stop, 1, &timeout, nullptr) > 0) {
            return false;
        }
    }
    return false;
}

void PtyServer::Send(const std::uint8_t* data, std::size_t length) {
    if (slave >= 0) {
        CountClients();
        if (clients == 0) {
            return; // no client to take it; the slave the server holds would keep it
        }
    }
    while (length > 0 && !hungUp && !stopping) {
        const ssize_t count = write(master, data, length);
        if (count > 0) {
            data += count;
            length -= static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EAGAIN) {
            if (!WaitWritable()) {
                return;
            }
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return; // no client to take it
        }
    }
}

// The client is not reading and its input queue is full: hold back, as a USB device would.
// While the server holds the slave, a client that goes does not end the wait by a hang-up:
// inotify says it.
bool PtyServer::WaitWritable() {
    while (true) {
        pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLOUT, 0}, {notify, POLLIN, 0}};
        if (poll(fds, slave >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (slave >= 0 && fds[2].revents != 0) {
            CountClients();
            if (clients == 0) {
                return false;
            }
        }
        if (fds[0].revents != 0 || (fds[1].revents & ~POLLOUT) != 0) {
            return false;
        }
        if (fds[1].revents & POLLOUT) {
            return true;
        }
    }
}

} // namespace sim
