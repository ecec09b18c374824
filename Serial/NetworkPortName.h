// Port names that lead to a serial port on another machine: rfc2217://HOST:PORT (Telnet with
// the COM-PORT option, as ser2net's telnet(rfc2217) accepter speaks it) and socket://HOST:PORT
// (raw TCP, ser2net's tcp accepter). HOST is a name, an IPv4 address or an IPv6 address in
// brackets ([::1]); PORT a TCP port from 1 to 65535.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

enum class NetworkScheme { Rfc2217, RawSocket };

struct NetworkPortName {
    NetworkScheme scheme = NetworkScheme::Rfc2217;
    std::string host; // without the brackets of an IPv6 address
    std::string port; // the digits as given
};

// True for anything written as a URL ("scheme://..."), well formed or not: such a name is
// never a device, so a malformed one is a usage error and not an absent port.
bool LooksLikeNetworkPortName(std::string_view name);

// The parts of a well-formed network port name; nothing for any other name.
std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name);

// Why a name that looks like a network port name is not one, in a few words for a usage
// message ("the port is not a number from 1 to 65535"); empty when it is well formed.
std::string NetworkPortNameProblem(std::string_view name);

// "HOST:PORT" as a message names it.
std::string HostAndPort(const NetworkPortName& name);

// What a result code of Open or a transfer on a network port means, so that a front end can
// say it in words without knowing each platform's numbers.
enum class NetworkFailure {
    None,           // not one of the network port's own failures
    NameNotFound,   // the host name could not be looked up
    Refused,        // nothing listens at that port
    TimedOut,       // the host did not answer the connection in time
    Unreachable,    // no route to the host, or the network is down
    NotRfc2217,     // the server does not speak the COM-PORT option: a raw port (socket://)?
    ConnectionLost, // the server closed or reset the connection
};
NetworkFailure ClassifyNetworkFailure(std::uint32_t code);

} // namespace serial
