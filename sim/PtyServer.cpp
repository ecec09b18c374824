#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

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
    notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0 && inotify_add_watch(notify, devicePath.c_str(), IN_OPEN) < 0) {
        close(notify);
        notify = -1;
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

void PtyServer::CloseMaster() {
    if (master >= 0) {
        close(master);
        master = -1;
    }
}

void PtyServer::HangUp() {
    hungUp = true;
    CloseMaster();
}

void PtyServer::Serve(PtyHandler& handler) {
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

// Reads what has arrived. One read is usually all: a short read means the queue is empty, and
// sparing the read that would say so keeps an exchange to the three system calls a bare
// responder makes (poll, read, write). `toTheEnd` reads on until the queue says it is empty.
bool PtyServer::ReadAvailable(PtyHandler& handler, bool toTheEnd) {
    std::uint8_t buffer[ReadChunk];
    bool received = false;
    while (!hungUp) {
        // Once the client has gone, nothing waits for room: take what it left.
        const std::size_t room = toTheEnd ? sizeof buffer
                                          : std::min(sizeof buffer, handler.InputRoom());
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
bool PtyServer::WaitWritable() {
    pollfd fds[2] = {{wake, POLLIN, 0}, {master, POLLOUT, 0}};
    while (poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return fds[0].revents == 0 && (fds[1].revents & POLLOUT);
}

} // namespace sim
