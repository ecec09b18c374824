// The network device's sockets on Windows: Winsock 2. Error numbers are WSAGetLastError's,
// which are GetLastError numbers like the rest of the class's.
//
// Where POSIX differs, Winsock has no need: no call here is interrupted by a signal (there is no
// EINTR to restart after: WSAEINTR comes only from cancelling a blocking call, and every socket
// here is non-blocking), and a send on a closed connection raises no SIGPIPE (no MSG_NOSIGNAL).
#include "Serial/NetworkSocket.h"

#include "Serial/NetworkAddresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, whose types it uses.
#include <mstcpip.h>

#include <chrono>
#include <mutex>

namespace serial::detail::net {

const std::uint32_t kErrorNameNotFound = WSAHOST_NOT_FOUND;
const std::uint32_t kErrorRefused = WSAECONNREFUSED;
const std::uint32_t kErrorTimedOut = WSAETIMEDOUT;
const std::uint32_t kErrorHostUnreachable = WSAEHOSTUNREACH;
const std::uint32_t kErrorNetworkUnreachable = WSAENETUNREACH;
const std::uint32_t kErrorNotRfc2217 = WSAEPROTONOSUPPORT;
const std::uint32_t kErrorConnectionLost = WSAECONNRESET;

namespace {

// IPPROTO_TCP's TCP_MAXRT (ws2ipdef.h), which mingw-w64's headers leave out: how long, in
// seconds, unacknowledged data is sent again before the connection ends (TCP_USER_TIMEOUT).
constexpr int kTcpMaxRetransmitTime = 5;

std::uint32_t LastError() {
    const int error = WSAGetLastError();
    // However the peer went, the caller hears one number for it.
    if (error == WSAECONNABORTED || error == WSAENOTCONN || error == WSAESHUTDOWN)
        return kErrorConnectionLost;
    return static_cast<std::uint32_t>(error);
}

// Winsock is started once for the process and left running until it ends.
std::uint32_t StartWinsock() {
    static std::once_flag once;
    static int outcome = 0;
    std::call_once(once, [] {
        WSADATA data{};
        outcome = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return static_cast<std::uint32_t>(outcome);
}

// Not inherited by a program the process starts (SOCK_CLOEXEC). Windows 7 before its first
// service pack refuses the flag; there the socket is made without it.
SOCKET NewSocket(const addrinfo& address) {
    SOCKET s = WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
        s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    return s;
}

// The options POSIX sets at the connection (NetworkSocket.h). Each is left out where the system
// does not have it, as there.
void SetConnectedOptions(SOCKET s) {
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    const DWORD limitSeconds = kUnacknowledgedLimitMs / 1000;
    setsockopt(s, IPPROTO_TCP, kTcpMaxRetransmitTime, reinterpret_cast<const char*>(&limitSeconds),
               sizeof limitSeconds);
    // Every segment acknowledged at once, for the connection's whole life: what TCP_QUICKACK
    // does on Linux after each receive, which Winsock does not have (Windows 10 1709 and later).
    DWORD everySegment = 1;
    DWORD unused = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0, &unused,
             nullptr, nullptr);
}

std::uint32_t ConnectTo(const addrinfo& address, int timeoutMs, SOCKET& connected) {
    SOCKET s = NewSocket(address);
    if (s == INVALID_SOCKET)
        return LastError();
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        const std::uint32_t error = LastError();
        closesocket(s);
        return error;
    }
    // A failed connection shows in the exception set, a made one in the write set. (WSAPoll
    // does not report a failed connection before Windows 10 2004.)
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    std::uint32_t error = 0;
    if (ready == 0) {
        error = kErrorTimedOut;
    } else if (ready == SOCKET_ERROR) {
        error = LastError();
    } else if (FD_ISSET(s, &failed)) {
        int socketError = 0;
        int length = sizeof socketError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &length);
        error = socketError ? static_cast<std::uint32_t>(socketError) : kErrorRefused;
    }
    if (error) {
        closesocket(s);
        return error;
    }
    SetConnectedOptions(s);
    connected = s;
    return 0;
}

} // namespace

std::uint32_t Connect(const std::string& host, const std::string& port, int timeoutMs,
                      Socket& socket) {
    if (std::uint32_t error = StartWinsock())
        return error;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return kErrorNameNotFound;
    const std::uint32_t error = ConnectToFirstThatAccepts(
        found,
        [timeoutMs](const addrinfo& address, Socket& connected) {
            SOCKET s = INVALID_SOCKET;
            const std::uint32_t failure = ConnectTo(address, timeoutMs, s);
            connected = static_cast<Socket>(s);
            return failure;
        },
        socket);
    freeaddrinfo(found);
    return error;
}

void CloseSocket(Socket socket) {
    closesocket(static_cast<SOCKET>(socket));
}

std::uint32_t WaitReady(Socket socket, bool writing, int timeoutMs, bool& ready) {
    WSAPOLLFD watched{};
    watched.fd = static_cast<SOCKET>(socket);
    watched.events = writing ? POLLWRNORM : POLLRDNORM;
    const int outcome = WSAPoll(&watched, 1, timeoutMs);
    if (outcome == SOCKET_ERROR)
        return LastError();
    // A failed or closed socket is ready too: the next send or receive says how.
    ready = outcome > 0;
    return 0;
}

std::uint32_t SendSome(Socket socket, const std::uint8_t* data, std::size_t count,
                       std::size_t& sent) {
    sent = 0;
    const int moved = send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(data),
                           static_cast<int>(count), 0);
    if (moved != SOCKET_ERROR) {
        sent = static_cast<std::size_t>(moved);
        return 0;
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : LastError();
}

std::uint32_t ReceiveSome(Socket socket, std::uint8_t* buffer, std::size_t capacity,
                          std::size_t& received) {
    received = 0;
    const int moved = recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer),
                           static_cast<int>(capacity), 0);
    if (moved > 0) {
        received = static_cast<std::size_t>(moved);
        return 0;
    }
    if (moved == 0)
        return kErrorConnectionLost;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : LastError();
}

} // namespace serial::detail::net
