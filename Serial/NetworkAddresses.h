// The one rule for a host with several addresses, for both platforms' sockets.
#pragma once

#include "Serial/NetworkSocket.h"

namespace serial::detail::net {

// Tries each looked-up address in turn, each with the whole time, until one connects; the last
// one's failure is the answer. connectOne(address, socket) connects to one address.
template <typename Address, typename ConnectOne>
std::uint32_t ConnectToFirstThatAccepts(const Address* found, ConnectOne connectOne,
                                        Socket& socket) {
    std::uint32_t error = kErrorNameNotFound;
    for (const Address* address = found; address; address = address->ai_next) {
        Socket connected = kNoSocket;
        error = connectOne(*address, connected);
        if (error == 0) {
            socket = connected;
            break;
        }
    }
    return error;
}

} // namespace serial::detail::net
