// The few socket operations the network device needs, over POSIX sockets
// (NetworkSocketPosix.cpp) or Winsock (NetworkSocketWin32.cpp). Every socket is non-blocking;
// waits are explicit, with a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace serial::detail::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kWaitForever = -1;

// The platform's numbers for the network failures a front end tells apart
// (serial::ClassifyNetworkFailure).
extern const std::uint32_t kErrorNameNotFound;
extern const std::uint32_t kErrorRefused;
extern const std::uint32_t kErrorTimedOut;
extern const std::uint32_t kErrorHostUnreachable;
extern const std::uint32_t kErrorNetworkUnreachable;
extern const std::uint32_t kErrorNotRfc2217;
extern const std::uint32_t kErrorConnectionLost;

// Unacknowledged data for this long ends the connection, so a write to a machine that vanished
// without a word fails instead of waiting for ever.
inline constexpr unsigned kUnacknowledgedLimitMs = 10000;

// Looks the host up and connects to the first of its addresses that accepts within timeoutMs.
// Both platforms give the socket the same options: non-blocking, not inherited by programs the
// process starts, TCP_NODELAY on (a packet goes out at once), kUnacknowledgedLimitMs, and what
// arrives acknowledged at once. A wait interrupted by a signal goes on for the time it has left.
std::uint32_t Connect(const std::string& host, const std::string& port, int timeoutMs,
                      Socket& socket);
void CloseSocket(Socket socket);

// Waits until the socket can be read (or written), it failed or was closed, or timeoutMs
// passed (kWaitForever: no limit); ready tells which.
std::uint32_t WaitReady(Socket socket, bool writing, int timeoutMs, bool& ready);

// Without waiting: sends what the system takes now (sent may be less than count, 0 included).
std::uint32_t SendSome(Socket socket, const std::uint8_t* data, std::size_t count,
                       std::size_t& sent);
// Without waiting: receives what has arrived (received 0 and no error when nothing has). The
// peer's orderly close is kErrorConnectionLost.
std::uint32_t ReceiveSome(Socket socket, std::uint8_t* buffer, std::size_t capacity,
                          std::size_t& received);

} // namespace serial::detail::net
