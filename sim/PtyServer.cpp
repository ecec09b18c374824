#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr std::size_t ReadChunk = 4096;
// How often to look for a returning client when inotify cannot tell.
constexpr int ClientCheckMs = 2;
constexpr int ClientCheckWithNotifyMs = 100;
// Held by the server, the slave never hangs up the master: a client's going is told by its close.
// A client opens for writing and the server's own file is read-only, but any close counts: a
// read-only opener may hold the slave or set its flag too, and a forked child's copy of the
// server's file may be the one that goes last.
constexpr std::uint32_t SlaveClosed = IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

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
    HoldSlave();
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
// times never reached by its client.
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
    while (!stopping && !hungUp) {
        // While the handler has no room, only a hang-up (always reported) wakes us for input.
        const short wanted = handler.InputRoom() > 0 ? POLLIN : 0;
        pollfd fds[3] = {{wake, POLLIN, 0}, {master, wanted, 0}, {notify, POLLIN, 0}};
        const nfds_t watched = slave >= 0 ? 3 : 2;
        const auto timeout = Timeout(handler);
        if (ppoll(fds, watched, timeout ? &*timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (slave >= 0 && fds[2].revents != 0) {
            LookForClient();
        }
        if (!departure &&
            ((fds[1].revents & POLLIN) || ((fds[1].revents & POLLHUP) && wanted == 0))) {
            clientAbsent = false; // someone wrote since the last client went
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
        if (departure) {
            ClientLeft(handler);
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
// A client found gone while its bytes are handled ends the reading: what it left is read by
// ClientLeft, which knows how much that is.
bool PtyServer::ReadAvailable(PtyHandler& handler, bool toTheEnd, std::size_t most) {
    std::uint8_t buffer[ReadChunk];
    bool received = false;
    while (!hungUp && most > 0 && !departure) {
        // Once the client has gone, nothing waits for room: take what it left.
        const std::size_t room =
            std::min(most, toTheEnd ? sizeof buffer : std::min(sizeof buffer, handler.InputRoom()));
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

// While the server holds nothing and no client holds the slave, the master reports a hang-up
// without end, so it cannot be polled; look again when inotify reports an open, or every few
// milliseconds. The server takes its own file again as soon as it can.
bool PtyServer::WaitForClient(PtyHandler& handler) {
    while (!stopping && !hungUp) {
        HoldSlave();
        if (slave >= 0) {
            return true; // the master hangs up no more: a client's going is told by its close
        }
        pollfd fds[2] = {{wake, POLLIN, 0}, {notify, POLLIN, 0}};
        const int timeout = notify >= 0 ? ClientCheckWithNotifyMs : ClientCheckMs;
        if (poll(fds, notify >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[0].revents != 0) {
            return false;
        }
        if (notify >= 0 && fds[1].revents != 0) {
            DrainNotify();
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

void PtyServer::HoldSlave() {
    if (notify < 0 || slave >= 0) {
        return;
    }
    slave = OpenSlave();
    if (slave >= 0) {
        Watch(SlaveClosed);
    }
}

// Read-only, so that the server's own file is told apart from a client's in what it does, and
// never read: what arrives on the slave is the client's.
int PtyServer::OpenSlave() const {
    constexpr int Mode = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const int fd = ioctl(master, TIOCGPTPEER, Mode);
    if (fd >= 0 || errno == EBUSY) {
        return fd;
    }
    return open(devicePath.c_str(), Mode); // a kernel without TIOCGPTPEER
}

// Replaces what the watch on the slave reports.
void PtyServer::Watch(std::uint32_t events) {
    if (inotify_add_watch(notify, devicePath.c_str(), events) < 0 && slave >= 0) {
        // Blind to closes: holding the slave would hide every client's going.
        close(slave);
        slave = -1;
    }
}

// The events are only a cue to look: inotify folds identical events that are not yet read into
// one, so they cannot be counted.
void PtyServer::DrainNotify() {
    alignas(inotify_event) char events[4096];
    while (read(notify, events, sizeof events) > 0) {
    }
}

// While the server holds the slave the master cannot say whether anyone else does; it says so
// once the server has let go. The flag must be clear for the server to open the slave again
// (root alone passes it), so it is cleared first and, when a client is still there, set again
// for it: an opener that comes in between (a few system calls) finds the port free.
void PtyServer::LookForClient() {
    int exclusive = 0;
    if (ioctl(slave, TIOCGEXCL, &exclusive) != 0) {
        exclusive = 0;
    }
    ioctl(slave, TIOCNXCL);
    close(slave);
    slave = -1;
    // The server's own close is among the events drained here, so it does not bring another
    // look; a close before this point is seen by the hang-up below, a later one by the next look.
    DrainNotify();
    // Bytes that arrived before a hang-up are all the departed client's: a successor writes only
    // after it has opened, which would have ended the hang-up.
    int waiting = 0;
    if (ioctl(master, FIONREAD, &waiting) != 0 || waiting < 0) {
        waiting = 0;
    }
    pollfd hangUp{master, 0, 0};
    const bool gone = poll(&hangUp, 1, 0) == 1 && (hangUp.revents & POLLHUP);
    slave = OpenSlave();
    if (slave < 0) {
        // Another opener came in between and set the flag: the master's hang-up tells of the
        // last client's going from now on, as without inotify.
        Watch(IN_OPEN);
    } else if (!gone && exclusive != 0) {
        ioctl(slave, TIOCEXCL);
    }
    if (gone) {
        departure = static_cast<std::size_t>(waiting);
        clientAbsent = true;
    } else {
        clientAbsent = false;
    }
}

void PtyServer::ClientLeft(PtyHandler& handler) {
    const std::size_t left = *departure;
    departure.reset();
    ReadAvailable(handler, true, left);
    handler.ClientClosed();
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH); // as on a real port, the next client does not read them
    }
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
    if (clientAbsent) {
        return; // the slave the server holds would keep them for the next client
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
// While the server holds the slave, a client that goes does not end the wait by a hang-up: its
// close does.
bool PtyServer::WaitWritable() {
    while (!departure) {
        pollfd fds[3] = {{wake, POLLIN, 0}, {master, POLLOUT, 0}, {notify, POLLIN, 0}};
        if (poll(fds, slave >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (fds[0].revents != 0 || (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            return false;
        }
        if (fds[1].revents & POLLOUT) {
            return true;
        }
        if (slave >= 0 && fds[2].revents != 0) {
            LookForClient();
        }
    }
    return false;
}

} // namespace sim
