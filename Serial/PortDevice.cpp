// The one place that tells the kinds of port apart: by the name CSerial is given.
#include "Serial/NetworkPort.h"
#include "Serial/NetworkPortName.h"
#include "Serial/SerialPlatform.h"
#include "Serial/SystemPort.h"

namespace serial::detail {

void PortDeviceDeleter::operator()(PortDevice* device) const {
    delete device;
}

std::uint32_t OpenPortDevice(const char* name, bool overlapped, PortDevicePtr& device) {
    if (LooksLikeNetworkPortName(name))
        return NetworkPort::OpenByName(name, overlapped, device);
    return SystemPort::Open(name, overlapped, device);
}

int ProbePortDevice(const char* name) {
    return LooksLikeNetworkPortName(name) ? NetworkPort::Probe(name) : SystemPort::Probe(name);
}

} // namespace serial::detail
