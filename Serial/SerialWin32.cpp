// The system's serial device on Windows (SystemPort): each operation is the communications
// function of its name, and every failure is GetLastError's number unchanged.
#include "Serial/PortNames.h"
#include "Serial/SystemPort.h"

#include <windows.h>

#include <string>

namespace serial::detail {

const std::uint32_t kErrorNoMemory = ERROR_NOT_ENOUGH_MEMORY;
const std::uint32_t kErrorInvalidArgument = ERROR_INVALID_PARAMETER;
const std::uint32_t kErrorIncomplete = ERROR_IO_INCOMPLETE;

namespace {

HANDLE Device(Handle port) {
    return reinterpret_cast<HANDLE>(port);
}

std::uint32_t LastError() {
    return static_cast<std::uint32_t>(GetLastError());
}

std::uint32_t Outcome(BOOL succeeded) {
    return succeeded ? 0 : LastError();
}

DWORD Milliseconds(std::uint64_t timeoutMs) {
    return timeoutMs == kNoLimit ? INFINITE : static_cast<DWORD>(timeoutMs);
}

std::uint32_t ReadState(Handle port, DCB& dcb) {
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    return Outcome(GetCommState(Device(port), &dcb));
}

// The one frame of an operation on the class's event: started, then waited for at most the
// timeout. A cancelled operation is waited for until it has ended, so that the record and the
// bytes it points to are never written after this returns.
template <typename Start>
std::uint32_t RunOnEvent(Handle port, CSerialEvent& event, std::uint64_t timeoutMs,
                         std::uint32_t& done, Start start) {
    OVERLAPPED record{};
    record.hEvent = event.NativeHandle();
    DWORD count = 0;
    if (start(&record, &count)) {
        SetEvent(record.hEvent); // whoever waits on the event always wakes
        done = count;
        return 0;
    }
    const DWORD startError = GetLastError();
    if (startError != ERROR_IO_PENDING)
        return startError;

    const DWORD waited = WaitForSingleObject(record.hEvent, Milliseconds(timeoutMs));
    if (waited == WAIT_OBJECT_0) {
        const BOOL finished = ::GetOverlappedResult(Device(port), &record, &count, FALSE);
        done = count;
        return Outcome(finished);
    }
    const std::uint32_t error = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : LastError();
    CancelIo(Device(port));
    ::GetOverlappedResult(Device(port), &record, &count, TRUE);
    done = 0;
    return error;
}

} // namespace

// ---- Opening and closing ---------------------------------------------------------------

std::uint32_t OpenDevice(const char* name, bool overlapped, Handle& port) {
    const std::string device = ResolveDeviceName(name);
    const HANDLE handle =
        CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return LastError();
    port = reinterpret_cast<Handle>(handle);
    return 0;
}

void CloseDevice(Handle port) {
    CloseHandle(Device(port));
}

std::uint32_t NewOverlappedEvent(CSerialEvent*& event) {
    event = new (std::nothrow) CSerialEvent;
    if (!event)
        return kErrorNoMemory;
    if (event->NativeHandle())
        return 0;
    const std::uint32_t error = LastError();
    delete event;
    event = nullptr;
    return error ? error : kErrorNoMemory;
}

std::uint32_t SystemPort::ApplyDefaultConfig(const char* name) {
    const std::string device = ResolveDeviceName(name);
    COMMCONFIG config{};
    config.dwSize = sizeof config;
    DWORD size = sizeof config;
    if (!GetDefaultCommConfigA(device.c_str(), &config, &size))
        return LastError();
    return Outcome(SetCommConfig(Device(m_port), &config, size));
}

std::uint32_t SystemPort::SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) {
    return Outcome(SetupComm(Device(m_port), inQueue, outQueue));
}

int ProbeResult(std::uint32_t openError) {
    switch (openError) {
    case ERROR_FILE_NOT_FOUND:
        return 1;
    case ERROR_ACCESS_DENIED:
        return 2;
    default:
        return -1;
    }
}

// ---- Settings --------------------------------------------------------------------------

std::uint32_t SystemPort::GetLineSettings(LineSettings& settings) {
    DCB dcb;
    if (std::uint32_t error = ReadState(m_port, dcb))
        return error;
    settings.baudRate = dcb.BaudRate;
    settings.dataBits = dcb.ByteSize;
    settings.parity = dcb.fParity ? dcb.Parity : 0;
    settings.stopBits = dcb.StopBits;
    settings.hardwareHandshake =
        dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    settings.softwareHandshake = dcb.fOutX && dcb.fInX;
    return 0;
}

std::uint32_t SystemPort::SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits,
                                        std::uint8_t parity, std::uint8_t stopBits) {
    DCB dcb;
    if (std::uint32_t error = ReadState(m_port, dcb))
        return error;
    dcb.BaudRate = baudRate;
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    dcb.fParity = parity != NOPARITY;
    return Outcome(SetCommState(Device(m_port), &dcb));
}

std::uint32_t SystemPort::SetFlowControl(CSerial::EFlowControl mode) {
    DCB dcb;
    if (std::uint32_t error = ReadState(m_port, dcb))
        return error;
    const bool hardware = mode == CSerial::FlowHardware;
    const bool software = mode == CSerial::FlowSoftware;
    dcb.fOutxCtsFlow = hardware;
    dcb.fOutxDsrFlow = hardware;
    dcb.fDtrControl = hardware ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    dcb.fOutX = software;
    dcb.fInX = software;
    return Outcome(SetCommState(Device(m_port), &dcb));
}

std::uint32_t SystemPort::SetReadMode(CSerial::EReadMode mode) {
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(Device(m_port), &timeouts))
        return LastError();
    // Promptly: all n bytes, or what has come after 10 * n + 10 ms. The write members stay.
    const bool promptly = mode == CSerial::ReadReturnPromptly;
    timeouts.ReadIntervalTimeout = promptly ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutMultiplier = promptly ? 10 : 0;
    timeouts.ReadTotalTimeoutConstant = promptly ? 10 : 0;
    return Outcome(SetCommTimeouts(Device(m_port), &timeouts));
}

std::uint32_t SystemPort::SetEventMask(std::uint32_t mask) {
    return Outcome(SetCommMask(Device(m_port), mask));
}

std::uint32_t SystemPort::SetEventChar(std::uint8_t eventChar) {
    DCB dcb;
    if (std::uint32_t error = ReadState(m_port, dcb))
        return error;
    dcb.EvtChar = static_cast<char>(eventChar);
    return Outcome(SetCommState(Device(m_port), &dcb));
}

std::uint32_t SystemPort::Purge() {
    return Outcome(PurgeComm(Device(m_port), PURGE_RXCLEAR | PURGE_TXCLEAR));
}

bool SystemPort::WritableNow() {
    // As a POSIX terminal has it: the queue holds less than 256 bytes.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(Device(m_port), &errors, &status))
        return true;
    return status.cbOutQue < 256;
}

std::uint32_t SystemPort::SetBreak(bool on) {
    return Outcome(on ? SetCommBreak(Device(m_port)) : ClearCommBreak(Device(m_port)));
}

std::uint32_t SystemPort::GetModemStatus(std::uint32_t& msBits) {
    DWORD bits = 0;
    if (!GetCommModemStatus(Device(m_port), &bits))
        return LastError();
    msBits = bits;
    return 0;
}

// The driver keeps the flags itself and clears them as it hands them over.
std::uint32_t SystemPort::TakeLineErrors(LineCounts& /*seen*/, std::uint32_t& ceBits) {
    DWORD errors = 0;
    if (!ClearCommError(Device(m_port), &errors, nullptr))
        return LastError();
    ceBits = errors;
    return 0;
}

// ---- Transfers on the calling thread ---------------------------------------------------

// One transfer as the driver carries it out: synchronous on a blocking port, on the class's
// event on an overlapped one.
std::uint32_t TransferOnce(Handle port, bool reading, std::uint8_t* data, std::uint32_t count,
                           std::uint32_t& done, std::uint64_t timeoutMs,
                           CSerialEvent* overlappedEvent) {
    done = 0;
    auto start = [&](OVERLAPPED* record, DWORD* moved) {
        return reading ? ReadFile(Device(port), data, count, moved, record)
                       : WriteFile(Device(port), data, count, moved, record);
    };
    if (!overlappedEvent) {
        DWORD moved = 0;
        const BOOL succeeded = start(nullptr, &moved);
        done = moved;
        return Outcome(succeeded);
    }
    return RunOnEvent(port, *overlappedEvent, timeoutMs, done, start);
}

// A prompt read ends when all count bytes are in, or with what has come once endAfterMs
// (10 * count + 10 ms) have passed. The driver's all-ones interval time-out hands over what is
// already waiting at once, which may be the first part of a reply; the rest is asked for again
// until then. Each further read still ends at the driver's own total time-out.
std::uint32_t SystemPort::Transfer(bool reading, std::uint8_t* data, std::uint32_t count,
                                   std::uint32_t& done, std::uint64_t endAfterMs,
                                   std::uint64_t timeoutMs, CSerialEvent* overlappedEvent) {
    done = 0;
    const ULONGLONG began = GetTickCount64();
    for (;;) {
        std::uint32_t moved = 0;
        const std::uint32_t error = TransferOnce(m_port, reading, data + done, count - done, moved,
                                                 timeoutMs, overlappedEvent);
        done += moved;
        if (error || !reading || done == count || endAfterMs == kNoLimit || moved == 0)
            return error;
        if (GetTickCount64() - began >= endAfterMs)
            return 0;
    }
}

std::uint32_t SystemPort::WaitForInput(std::uint64_t timeoutMs, LineCounts& /*seen*/,
                                       std::uint32_t& events, CSerialEvent* overlappedEvent) {
    DWORD occurred = 0;
    if (!overlappedEvent) {
        if (!WaitCommEvent(Device(m_port), &occurred, nullptr))
            return LastError();
        events = occurred;
        return 0;
    }
    // Signalled means done: the system has written the bits, and there is no count to fetch.
    OVERLAPPED record{};
    record.hEvent = overlappedEvent->NativeHandle();
    if (WaitCommEvent(Device(m_port), &occurred, &record)) {
        SetEvent(record.hEvent);
        events = occurred;
        return 0;
    }
    if (GetLastError() != ERROR_IO_PENDING)
        return LastError();
    const DWORD waited = WaitForSingleObject(record.hEvent, Milliseconds(timeoutMs));
    if (waited == WAIT_OBJECT_0) {
        events = occurred;
        return 0;
    }
    const std::uint32_t error = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : LastError();
    CancelIo(Device(m_port));
    DWORD unused = 0;
    ::GetOverlappedResult(Device(m_port), &record, &unused, TRUE);
    return error;
}

} // namespace serial::detail
