// CSerial's way to a network port: the name parsed, the device connected, the probe.
#include "Serial/NetworkPort.h"
#include "Serial/NetworkPortName.h"
#include "Serial/Serial.h"

#include <new>

namespace serial::detail {

void NetworkPortDeleter::operator()(NetworkPort* port) const {
    delete port;
}

int ProbeNetworkPort(const char* name) {
    const std::optional<NetworkPortName> parsed = ParseNetworkPortName(name);
    if (!parsed)
        return 1;
    // A connection, closed at once: whether something listens there.
    net::Socket socket = net::kNoSocket;
    const std::uint32_t error =
        net::Connect(parsed->host, parsed->port, NetworkPort::kConnectTimeoutMs, socket);
    if (error == 0) {
        net::CloseSocket(socket);
        return 0;
    }
    const NetworkFailure failure = ClassifyNetworkFailure(error);
    return failure == NetworkFailure::NameNotFound || failure == NetworkFailure::Refused ? 1 : -1;
}

} // namespace serial::detail

std::uint32_t CSerial::OpenNetworkPort(const char* name, std::uint32_t dwInQueue,
                                       std::uint32_t dwOutQueue, bool overlapped) {
    using namespace serial::detail;
    const std::optional<serial::NetworkPortName> parsed = serial::ParseNetworkPortName(name);
    if (!parsed)
        return kErrorInvalidArgument;
    // The records of overlapped I/O belong to a device the system drives; this one is driven
    // here, one operation at a time.
    if (overlapped)
        return ERROR_INVALID_FUNCTION;
    if (dwInQueue) {
        SERIAL_ASSERT(dwInQueue >= 16);
        SERIAL_ASSERT(dwOutQueue >= 16);
    }
    NetworkPortPtr port(new (std::nothrow) NetworkPort);
    if (!port)
        return kErrorNoMemory;
    if (std::uint32_t error = port->Open(*parsed))
        return error;
    m_network = std::move(port);
    m_hPort = 1; // open; the socket itself is the network device's
    return 0;
}
