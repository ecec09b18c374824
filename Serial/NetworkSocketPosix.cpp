// The network device's sockets on POSIX.
#include "Serial/NetworkSocket.h"

#include "Serial/NetworkAddresses.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serial::detail::net {

// ENOENT: no such host, as a device path that leads nowhere is ENOENT.
const std::uint32_t kErrorNameNotFound = ENOENT;
const std::uint32_t kErrorRefused = ECONNREFUSED;
const std::uint32_t kErrorTimedOut = ETIMEDOUT;
const std::uint32_t kErrorHostUnreachable = EHOSTUNREACH;
const std::uint32_t kErrorNetworkUnreachable = ENETUNREACH;
const std::uint32_t kErrorNotRfc2217 = EPROTONOSUPPORT;
const std::uint32_t kErrorConnectionLost = ECONNRESET;

namespace {

std::uint32_t LastError() {
    const int error = errno;
    // However the peer went, the caller hears one number for it.
    if (error == EPIPE || error == ECONNABORTED || error == ENOTCONN)
        return kErrorConnectionLost;
    return static_cast<std::uint32_t>(error);
}

std::uint32_t ConnectTo(const addrinfo& address, int timeoutMs, int& fd) {
    fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                address.ai_protocol);
    if (fd < 0)
        return LastError();
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        const std::uint32_t error = LastError();
        close(fd);
        return error;
    }
    bool ready = false;
    std::uint32_t error = WaitReady(fd, true, timeoutMs, ready);
    if (!error && !ready) {
        error = kErrorTimedOut;
    } else if (!error) {
        int socketError = 0;
        socklen_t length = sizeof socketError;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length);
        error = static_cast<std::uint32_t>(socketError);
    }
    if (error) {
        close(fd);
        return error;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const unsigned limit = kUnacknowledgedLimitMs;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
    return 0;
}

} // namespace

std::uint32_t Connect(const std::string& host, const std::string& port, int timeoutMs,
                      Socket& socket) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup == EAI_SYSTEM)
        return LastError();
    if (lookup != 0)
        return kErrorNameNotFound;
    const std::uint32_t error = ConnectToFirstThatAccepts(
        found,
        [timeoutMs](const addrinfo& address, Socket& connected) {
            int fd = -1;
            const std::uint32_t failure = ConnectTo(address, timeoutMs, fd);
            connected = fd;
            return failure;
        },
        socket);
    freeaddrinfo(found);
    return error;
}

void CloseSocket(Socket socket) {
    close(static_cast<int>(socket));
}

std::uint32_t WaitReady(Socket socket, bool writing, int timeoutMs, bool& ready) {
    pollfd watched{static_cast<int>(socket), static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    const auto start = std::chrono::steady_clock::now();
    int left = timeoutMs;
    for (;;) {
        const int outcome = poll(&watched, 1, left);
        if (outcome >= 0) {
            // A failed or closed socket is ready too: the next send or receive says how.
            ready = outcome > 0;
            return 0;
        }
        if (errno != EINTR)
            return LastError();
        if (timeoutMs != kWaitForever) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            left = spent.count() >= timeoutMs ? 0 : timeoutMs - static_cast<int>(spent.count());
        }
    }
}

std::uint32_t SendSome(Socket socket, const std::uint8_t* data, std::size_t count,
                       std::size_t& sent) {
    sent = 0;
    for (;;) {
        // MSG_NOSIGNAL: a closed connection is an error number, not SIGPIPE.
        const ssize_t moved = send(static_cast<int>(socket), data, count, MSG_NOSIGNAL);
        if (moved >= 0) {
            sent = static_cast<std::size_t>(moved);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return LastError();
    }
}

std::uint32_t ReceiveSome(Socket socket, std::uint8_t* buffer, std::size_t capacity,
                          std::size_t& received) {
    received = 0;
    for (;;) {
        const ssize_t moved = recv(static_cast<int>(socket), buffer, capacity, 0);
        if (moved > 0) {
            received = static_cast<std::size_t>(moved);
            // Acknowledged at once: a server that holds small writes back until the last is
            // acknowledged (Nagle's algorithm, ser2net's default) would otherwise wait for
            // the delayed acknowledgement, 40 ms, before it sends the board's answer after the
            // answer to a purge. The system clears the flag again by itself.
            const int on = 1;
            setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            return 0;
        }
        if (moved == 0)
            return kErrorConnectionLost;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return LastError();
    }
}

} // namespace serial::detail::net
