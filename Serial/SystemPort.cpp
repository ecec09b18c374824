// The system's serial device: opening, probing, closing and the records left pending, the same
// on every platform; the device work itself is the platform's file's.
#include "Serial/SystemPort.h"

#include <new>

namespace serial::detail {

std::uint32_t SystemPort::Open(const char* name, bool overlapped, PortDevicePtr& device) {
    Handle port = 0;
    if (std::uint32_t error = OpenDevice(name, overlapped, port))
        return error;
    device.reset(new (std::nothrow) SystemPort(port));
    if (device)
        return 0;
    CloseDevice(port);
    return kErrorNoMemory;
}

int SystemPort::Probe(const char* name) {
    Handle port = 0;
    if (std::uint32_t error = OpenDevice(name, false, port))
        return ProbeResult(error);
    CloseDevice(port);
    return 0;
}

SystemPort::~SystemPort() {
    // The background thread touches the device and the records; it ends before either goes.
    StopPending(m_pending);
    CloseDevice(m_port);
}

std::uint32_t SystemPort::StartOnRecord(const RecordOperation& operation,
                                        std::uint32_t& doneAtOnce) {
    return serial::detail::StartOnRecord(m_pending, m_port, operation, doneAtOnce);
}

} // namespace serial::detail
