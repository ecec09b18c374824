// Network port names: parsing and the reading of the network device's failures.
#include "Serial/NetworkPortName.h"

#include "Serial/NetworkSocket.h"

#include <algorithm>

namespace serial {

namespace {

constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr std::string_view kSocketPrefix = "socket://";

// An empty text is not a number.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ValidPort(std::string_view port) {
    // The length check comes before stoul, so the text always fits and converts. "65536" passes
    // the digit checks but fails the range check, and "0" fails too.
    if (!AllDigits(port) || port.size() > 5)
        return false;
    const unsigned long number = std::stoul(std::string(port));
    return number >= 1 && number <= 65535;
}

// A host name's characters: letters, digits, '-', '.', '_' (IPv4 addresses included).
bool ValidHostName(std::string_view host) {
    // Only the characters are checked, not their arrangement, so "a..b" and "-x" are accepted.
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_';
    });
}

bool ValidIpv6(std::string_view address) {
    return !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               c == ':' || c == '.';
    });
}

struct Split {
    std::optional<NetworkPortName> name;
    std::string problem;
};

Split SplitName(std::string_view text) {
    NetworkPortName name;
    if (text.starts_with(kRfc2217Prefix)) {
        name.scheme = NetworkScheme::Rfc2217;
        text.remove_prefix(kRfc2217Prefix.size());
    } else if (text.starts_with(kSocketPrefix)) {
        name.scheme = NetworkScheme::RawSocket;
        text.remove_prefix(kSocketPrefix.size());
    } else {
        return {std::nullopt, "only rfc2217://HOST:PORT and socket://HOST:PORT lead to another "
                              "machine"};
    }
    std::string_view host;
    std::string_view port;
    // Bracket form: the host lies between the brackets, and ':' must follow the ']' directly.
    // "[::1]:4000" gives host "::1" and port "4000".
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return {std::nullopt, "the IPv6 address has no closing ]"};
        host = text.substr(1, close - 1);
        if (!ValidIpv6(host))
            return {std::nullopt, "the IPv6 address in [ ] is not one"};
        text.remove_prefix(close + 1);
        if (!text.starts_with(':'))
            return {std::nullopt, "the port is missing: write HOST:PORT"};
        port = text.substr(1);
    } else {
        // Splits at the last colon. "h:12:34" gives host "h:12", which fails the host-name check.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return {std::nullopt, "the port is missing: write HOST:PORT"};
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.empty())
            return {std::nullopt, "the host is missing: write HOST:PORT"};
        if (!ValidHostName(host))
            return {std::nullopt, "the host is not a host name or address (an IPv6 address "
                                  "goes in brackets: [::1]:PORT)"};
    }
    if (!ValidPort(port))
        return {std::nullopt, "the port is not a number from 1 to 65535"};
    name.host = std::string(host);
    name.port = std::string(port);
    // On success the problem is the empty string.
    return {name, ""};
}

} // namespace

bool LooksLikeNetworkPortName(std::string_view name) {
    const std::size_t separator = name.find("://");
    return separator != std::string_view::npos && separator > 0 &&
           std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(separator),
                       [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
                       });
}

std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name) {
    return SplitName(name).name;
}

std::string NetworkPortNameProblem(std::string_view name) {
    return SplitName(name).problem;
}

// A host containing ':' is taken to be IPv6 and put back in brackets: "::1" with "4000" gives
// "[::1]:4000".
std::string HostAndPort(const NetworkPortName& name) {
    const bool ipv6 = name.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + name.host + "]" : name.host) + ":" + name.port;
}

// Sorts the net layer's error codes into the kinds Probe tells apart; 0 is None.
NetworkFailure ClassifyNetworkFailure(std::uint32_t code) {
    using namespace serial::detail::net;
    if (code == 0)
        return NetworkFailure::None;
    if (code == kErrorNameNotFound)
        return NetworkFailure::NameNotFound;
    if (code == kErrorRefused)
        return NetworkFailure::Refused;
    if (code == kErrorTimedOut)
        return NetworkFailure::TimedOut;
    if (code == kErrorHostUnreachable || code == kErrorNetworkUnreachable)
        return NetworkFailure::Unreachable;
    if (code == kErrorNotRfc2217)
        return NetworkFailure::NotRfc2217;
    if (code == kErrorConnectionLost)
        return NetworkFailure::ConnectionLost;
    return NetworkFailure::None;
}

} // namespace serial
