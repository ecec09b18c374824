// CSerial for the fuzz targets: the class as Serial/Serial.h declares it, with a fuzzwire::Wire
// in place of the device. Only what the engine uses does anything; the rest reports success or
// "not supported" and is never called.
#include "Wire.h"

#include "Serial/Serial.h"

#include <cerrno>
#include <cstring>

namespace fuzzwire {
namespace {
// Read at every call, so Attach also redirects ports that are already open.
Wire* attached = nullptr;
// Any nonzero handle marks a port open; no device stands behind it.
constexpr std::intptr_t kOpenHandle = 1;
} // namespace

void Attach(Wire* wire) {
    attached = wire;
}

} // namespace fuzzwire

// No device is ever allocated, so there is nothing to free.
void serial::detail::PortDeviceDeleter::operator()(PortDevice*) const {}

CSerial::CSerial()
    : m_dwLastError(0), m_hPort(0), m_dwOccurredEvents(0), m_dwEnabledEvents(0),
      m_hevtOverlapped(nullptr) {}

CSerial::~CSerial() {
    m_hPort = 0;
}

// An open port refuses a second Open without asking the wire, and with no wire attached Open
// reports ENOENT. Only a 0 from the wire marks the port open, so a refused open leaves it closed.
std::uint32_t CSerial::Open(const char* name, std::uint32_t, std::uint32_t, bool) {
    if (m_hPort) {
        return m_dwLastError = ERROR_ALREADY_INITIALIZED;
    }
    if (!fuzzwire::attached) {
        return m_dwLastError = ENOENT;
    }
    m_dwLastError = fuzzwire::attached->Open(name);
    if (m_dwLastError == 0) {
        m_hPort = fuzzwire::kOpenHandle;
    }
    return m_dwLastError;
}

std::uint32_t CSerial::Close() {
    // Closing never fails and does not tell the wire; a later Open asks the wire again.
    m_hPort = 0;
    return m_dwLastError = 0;
}

std::uint32_t CSerial::Write(const void* data, std::uint32_t count, std::uint32_t* pdwWritten,
                             CSerialOverlapped*, std::uint32_t) {
    if (!m_hPort) {
        return m_dwLastError = ERROR_INVALID_HANDLE;
    }
    m_dwLastError = fuzzwire::attached->Write(static_cast<const std::uint8_t*>(data), count);
    // All or nothing: the whole count on success, 0 on any wire error.
    if (pdwWritten) {
        *pdwWritten = m_dwLastError == 0 ? count : 0;
    }
    return m_dwLastError;
}

std::uint32_t CSerial::Read(void* buffer, std::uint32_t count, std::uint32_t* pdwRead,
                            CSerialOverlapped*, std::uint32_t) {
    // Starts at 0 so a closed port reports nothing read; whatever count the wire sets is passed
    // out even alongside an error number.
    std::uint32_t got = 0;
    if (!m_hPort) {
        m_dwLastError = ERROR_INVALID_HANDLE;
    } else {
        m_dwLastError = fuzzwire::attached->Read(static_cast<std::uint8_t*>(buffer), count, got);
    }
    if (pdwRead) {
        *pdwRead = got;
    }
    return m_dwLastError;
}

std::uint32_t CSerial::Purge() {
    // On a closed port this fails before reaching the wire.
    if (!m_hPort) {
        return m_dwLastError = ERROR_INVALID_HANDLE;
    }
    fuzzwire::attached->Purge();
    return m_dwLastError = 0;
}

// A wire takes whatever is written at once.
bool CSerial::CanWriteNow() {
    return m_hPort != 0;
}

// Line settings: a wire has none to refuse.
std::uint32_t CSerial::SetLineFormat(std::uint32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    return m_dwLastError = m_hPort ? 0 : ERROR_INVALID_HANDLE;
}
std::uint32_t CSerial::SetFlowControl(EFlowControl) {
    return m_dwLastError = m_hPort ? 0 : ERROR_INVALID_HANDLE;
}
std::uint32_t CSerial::SetReadMode(EReadMode mode) {
    // Stored even on a closed port, which still reports an invalid handle.
    m_readMode = mode;
    return m_dwLastError = m_hPort ? 0 : ERROR_INVALID_HANDLE;
}

// Not used by the engine.
std::uint32_t CSerial::SetEventChar(std::uint8_t, bool) {
    return m_dwLastError = ERROR_INVALID_FUNCTION;
}
std::uint32_t CSerial::SetEventMask(std::uint32_t) {
    return m_dwLastError = ERROR_INVALID_FUNCTION;
}
std::uint32_t CSerial::WaitForEvent(CSerialOverlapped*, std::uint32_t) {
    return m_dwLastError = ERROR_INVALID_FUNCTION;
}
// Fixed answers: the setters store no line settings, so these never change.
std::uint32_t CSerial::GetBaudRate() {
    return 19200;
}
int CSerial::GetDataBits() {
    return 8;
}
int CSerial::GetParity() {
    return ParityNone;
}
int CSerial::GetStopBits() {
    return StopOne;
}
int CSerial::GetFlowControl() {
    return FlowNone;
}
std::uint32_t CSerial::GetEventMask() {
    return 0;
}
std::uint8_t CSerial::GetEventChar() {
    return 0;
}
std::uint32_t CSerial::WriteString(const char* text, std::uint32_t* pdwWritten,
                                   CSerialOverlapped* lpOverlapped, std::uint32_t timeout) {
    // The length comes from strlen, so text must be NUL-ended, and the NUL itself is not written.
    return Write(text, static_cast<std::uint32_t>(std::strlen(text)), pdwWritten, lpOverlapped,
                 timeout);
}
