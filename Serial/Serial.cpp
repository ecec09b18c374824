// CSerial's operations as every kind of port has them: the result-code frame, the checks on the
// caller, the order of Open's steps and the choice between the blocking and overlapped paths.
// The device work itself is the port's (SerialPlatform.h): the platform's file for the system's
// device, NetworkPort for one on another machine.
#include "Serial/Serial.h"

#include "Serial/SerialPlatform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace serial::detail {

// Reports a failed check with its expression and line, flushing stderr so the message is out
// before abort ends the process.
void AssertionFailed(const char* expression, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file Serial/Serial, line %d\n", expression, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace serial::detail

namespace {

using namespace serial::detail;

// The mask Open enables: received characters, breaks and line errors. All three lie within
// kInputEvents, so a freshly opened port can be waited on at once.
constexpr std::uint32_t kEventsOfOpen = CSerial::EV_RXCHAR | CSerial::EV_BREAK | CSerial::EV_ERR;
// The events that show up as waiting input; WaitForEvent can see nothing else.
constexpr std::uint32_t kInputEvents =
    CSerial::EV_RXCHAR | CSerial::EV_RXFLAG | CSerial::EV_BREAK | CSerial::EV_ERR;

// ReadReturnPromptly: all n bytes, or what has arrived after 10 * n + 10 ms.
std::uint64_t ReadEndsAfter(CSerial::EReadMode mode, std::uint32_t count) {
    // Widening to 64 bits keeps 10 * count from overflowing. For example, reading 50 bytes
    // promptly ends after 510 ms; ReadWaitForAll has no time limit.
    return mode == CSerial::ReadReturnPromptly ? 10 * std::uint64_t{count} + 10 : kNoLimit;
}

// INFINITE (0xFFFFFFFF) means no limit; every other value, 0 included, is taken as milliseconds.
std::uint64_t Limit(std::uint32_t timeout) {
    return timeout == INFINITE ? kNoLimit : timeout;
}

} // namespace

// m_hPort 0 is the closed state that every operation checks first.
CSerial::CSerial()
    : m_dwLastError(0), m_hPort(0), m_dwOccurredEvents(0), m_dwEnabledEvents(0),
      m_hevtOverlapped(nullptr) {}

// The qualified call runs CSerial's own Close, which releases the device and the overlapped event.
CSerial::~CSerial() {
    CSerial::Close();
}

// The steps run in a fixed order: open the device, record its handle, make the overlapped event,
// size the queues, set the event mask and read mode, apply defaults, then set the line-count
// baselines.
std::uint32_t CSerial::Open(const char* name, std::uint32_t dwInQueue, std::uint32_t dwOutQueue,
                            bool overlapped) {
    m_dwLastError = 0;
    if (m_hPort)
        return Fail(ERROR_ALREADY_INITIALIZED);
    SERIAL_ASSERT(m_hevtOverlapped == 0);

    // OpenPortDevice chooses the network or system port by the name; on failure m_hPort is still
    // 0, so the port stays closed.
    if (std::uint32_t error = OpenPortDevice(name, overlapped, m_device))
        return Fail(error);
    // From here on m_hPort is nonzero, so the member operations below accept the port as open.
    m_hPort = m_device->NativeHandle();

    if (overlapped) {
        // Without this event the port is blocking: WaitForEvent and Transfer then refuse records
        // and finite timeouts.
        if (std::uint32_t error = NewOverlappedEvent(m_hevtOverlapped)) {
            // Undoes the open by hand, leaving the port closed as it was before the call.
            m_device.reset();
            m_hPort = 0;
            return Fail(error);
        }
    }

    // A zero dwInQueue keeps the driver's own queue sizes; otherwise both sizes must be at least
    // 16.
    if (dwInQueue) {
        SERIAL_ASSERT(dwInQueue >= 16);
        SERIAL_ASSERT(dwOutQueue >= 16);
        if (std::uint32_t error = m_device->SetQueueSizes(dwInQueue, dwOutQueue)) {
            Close();
            return Fail(error);
        }
    }

    // Its result is not checked, and m_dwLastError is cleared next, so a refused mask does not
    // fail Open.
    SetEventMask(kEventsOfOpen);
    m_dwLastError = 0;
    // The error is kept and returned only after the remaining steps have run, so it is Open's
    // result.
    const std::uint32_t readModeError = SetReadMode(ReadReturnPromptly);

    // The device's defaults replace the line format, handshaking and event character; the
    // owner sets what it needs after Open.
    m_device->ApplyDefaultConfig(name);
    // The defaults replace the device's event character, so the cached copy returns to 0 to match.
    m_eventChar = 0;
    // Line errors and events count from here on.
    m_lineErrorsSeen = {};
    // Takes the driver's current counts as a baseline and discards the flags, so GetLineErrors and
    // WaitForEvent report only conditions after Open.
    std::uint32_t ignored = 0;
    m_device->TakeLineErrors(m_lineErrorsSeen, ignored);
    // WaitForEvent keeps its own copy, so taking line errors and reporting events advance
    // independently.
    m_lineEventsSeen = m_lineErrorsSeen;
    return Fail(readModeError);
}

// Closing a closed port succeeds with 0. The device is released before the event that it was
// handed in waits and transfers.
std::uint32_t CSerial::Close() {
    m_dwLastError = 0;
    if (!m_hPort)
        return 0;
    m_device.reset();
    delete m_hevtOverlapped;
    m_hevtOverlapped = nullptr;
    m_hPort = 0;
    return 0;
}

std::uint32_t CSerial::SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits,
                                     std::uint8_t parity, std::uint8_t stopBits) {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    return Fail(m_device->SetLineFormat(baudRate, dataBits, parity, stopBits));
}

// The character is cached only after the device accepts it. With enable, EV_RXFLAG joins the mask,
// and a refused mask becomes this call's result through m_dwLastError.
std::uint32_t CSerial::SetEventChar(std::uint8_t eventChar, bool enable) {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    if (std::uint32_t error = m_device->SetEventChar(eventChar))
        return Fail(error);
    m_eventChar = eventChar;
    if (enable)
        SetEventMask(GetEventMask() | EV_RXFLAG);
    return m_dwLastError;
}

// m_dwEnabledEvents changes only after the device accepts the mask, so a refused mask leaves the
// old one in force.
std::uint32_t CSerial::SetEventMask(std::uint32_t mask) {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    if (std::uint32_t error = m_device->SetEventMask(mask))
        return Fail(error);
    m_dwEnabledEvents = mask;
    return 0;
}

std::uint32_t CSerial::WaitForEvent(CSerialOverlapped* lpOverlapped, std::uint32_t timeout) {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    if (!m_hevtOverlapped && (lpOverlapped || timeout != INFINITE))
        return Fail(ERROR_INVALID_FUNCTION);
    // A record still holding 0x103 has an operation in flight and must not be reused.
    if (lpOverlapped)
        SERIAL_ASSERT(!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103));
    // Waiting for events that can never be seen would never end.
    if (!(m_dwEnabledEvents & kInputEvents))
        return Fail(kErrorInvalidArgument);

    // Without a record the wait runs here. The bits are ORed into m_dwOccurredEvents atomically
    // and build up until TakeEvents takes them.
    if (!lpOverlapped) {
        std::uint32_t events = 0;
        const std::uint32_t error =
            m_device->WaitForInput(Limit(timeout), m_lineEventsSeen, events, m_hevtOverlapped);
        // A wait on a caller's record may end at the same moment on the background thread.
        if (!error)
            std::atomic_ref(m_dwOccurredEvents).fetch_or(events);
        return Fail(error);
    }
    // With a record the device starts the wait and ends it later, writing to m_dwOccurredEvents
    // and m_lineEventsSeen through these pointers when it does.
    RecordOperation operation;
    operation.kind = RecordOperation::Kind::WaitForEvent;
    operation.record = lpOverlapped;
    operation.occurredEvents = &m_dwOccurredEvents;
    operation.eventsSeen = &m_lineEventsSeen;
    std::uint32_t unused = 0;
    return Fail(m_device->StartOnRecord(operation, unused));
}

std::uint32_t CSerial::SetFlowControl(EFlowControl mode) {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    if (mode != FlowNone && mode != FlowHardware && mode != FlowSoftware)
        SERIAL_ASSERT(false);
    return Fail(m_device->SetFlowControl(mode));
}

std::uint32_t CSerial::SetReadMode(EReadMode mode) {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    if (mode != ReadReturnPromptly && mode != ReadWaitForAll)
        SERIAL_ASSERT(false);
    if (std::uint32_t error = m_device->SetReadMode(mode))
        return Fail(error);
    m_readMode = mode;
    return 0;
}

std::uint32_t CSerial::GetBaudRate() {
    serial::detail::LineSettings settings;
    // Each getter reads the device's settings afresh; 0xFFFFFFFF (or -1 below) means the port is
    // closed or the read failed, with the cause in m_dwLastError.
    return ReadLineSettings(settings) ? settings.baudRate : 0xFFFFFFFF;
}

int CSerial::GetDataBits() {
    serial::detail::LineSettings settings;
    return ReadLineSettings(settings) ? settings.dataBits : -1;
}

int CSerial::GetParity() {
    serial::detail::LineSettings settings;
    return ReadLineSettings(settings) ? settings.parity : -1;
}

int CSerial::GetStopBits() {
    serial::detail::LineSettings settings;
    return ReadLineSettings(settings) ? settings.stopBits : -1;
}

int CSerial::GetFlowControl() {
    serial::detail::LineSettings settings;
    if (!ReadLineSettings(settings))
        return -1;
    // When both handshakes are set, hardware wins.
    if (settings.hardwareHandshake)
        return FlowHardware;
    return settings.softwareHandshake ? FlowSoftware : FlowNone;
}

std::uint32_t CSerial::GetEventMask() {
    m_dwLastError = 0;
    if (!m_hPort) {
        Fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The cached mask, as last accepted by SetEventMask, without asking the device.
    return m_dwEnabledEvents;
}

std::uint8_t CSerial::GetEventChar() {
    m_dwLastError = 0;
    if (!m_hPort) {
        Fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    return m_eventChar;
}

bool CSerial::ReadLineSettings(serial::detail::LineSettings& settings) {
    m_dwLastError = 0;
    if (!m_hPort) {
        Fail(ERROR_INVALID_HANDLE);
        return false;
    }
    return Fail(m_device->GetLineSettings(settings)) == 0;
}

std::uint32_t CSerial::Write(const void* data, std::uint32_t count, std::uint32_t* pdwWritten,
                             CSerialOverlapped* lpOverlapped, std::uint32_t timeout) {
    // An operation on a record needs somewhere to put its count; without a pointer the local
    // written stands in.
    SERIAL_ASSERT(!lpOverlapped || pdwWritten);
    std::uint32_t written;
    std::uint32_t& moved = pdwWritten ? *pdwWritten : written;
    // Zeroed first, so any failure reports nothing moved.
    moved = 0;
    // Nothing writes through the pointer; the transfer code serves both directions.
    return Transfer(Direction::Out, const_cast<void*>(data), count, moved, lpOverlapped, timeout);
}

std::uint32_t CSerial::WriteString(const char* text, std::uint32_t* pdwWritten,
                                   CSerialOverlapped* lpOverlapped, std::uint32_t timeout) {
    // The text must be NUL-terminated; the terminator itself is not sent.
    return Write(text, static_cast<std::uint32_t>(std::strlen(text)), pdwWritten, lpOverlapped,
                 timeout);
}

std::uint32_t CSerial::Read(void* buffer, std::uint32_t count, std::uint32_t* pdwRead,
                            CSerialOverlapped* lpOverlapped, std::uint32_t timeout) {
    SERIAL_ASSERT(!lpOverlapped || pdwRead);
    std::uint32_t read;
    std::uint32_t& moved = pdwRead ? *pdwRead : read;
    moved = 0;
    return Transfer(Direction::In, buffer, count, moved, lpOverlapped, timeout);
}

std::uint32_t CSerial::Transfer(Direction direction, void* data, std::uint32_t count,
                                std::uint32_t& moved, CSerialOverlapped* lpOverlapped,
                                std::uint32_t timeout) {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    const bool reading = direction == Direction::In;
    // Only reads get the prompt-return limit; writes run until done.
    const std::uint64_t endAfter = reading ? ReadEndsAfter(m_readMode, count) : kNoLimit;
    auto* bytes = static_cast<std::uint8_t*>(data);

    // A blocking port takes only the plain untimed path, with no event and no overall limit.
    if (!m_hevtOverlapped) {
        if (lpOverlapped || timeout != INFINITE)
            return Fail(ERROR_INVALID_FUNCTION);
        return Fail(m_device->Transfer(reading, bytes, count, moved, endAfter, kNoLimit, nullptr));
    }
    if (lpOverlapped) {
        SERIAL_ASSERT(!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103));
        RecordOperation operation;
        operation.kind = reading ? RecordOperation::Kind::Read : RecordOperation::Kind::Write;
        operation.data = bytes;
        operation.count = count;
        operation.endAfterMs = endAfter;
        operation.record = lpOverlapped;
        return Fail(m_device->StartOnRecord(operation, moved));
    }
    // An overlapped port without a record waits here on the class's own event, bounded by timeout.
    const std::uint32_t error = m_device->Transfer(reading, bytes, count, moved, endAfter,
                                                   Limit(timeout), m_hevtOverlapped);
    // A timed-out transfer reports 0 moved, even if some bytes had already moved.
    if (error == ERROR_TIMEOUT)
        moved = 0;
    return Fail(error);
}

std::uint32_t CSerial::Purge() {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    return Fail(m_device->Purge());
}

bool CSerial::CanWriteNow() {
    // Leaves m_dwLastError as it was.
    if (!m_hPort)
        return false;
    return m_device->WritableNow();
}

std::uint32_t CSerial::SendBreak() {
    m_dwLastError = 0;
    if (!m_hPort)
        return Fail(ERROR_INVALID_HANDLE);
    // Holds the break for 100 ms; SetBreak's results are not checked, so an open port always gets
    // 0.
    m_device->SetBreak(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_device->SetBreak(false);
    return 0;
}

std::uint32_t CSerial::TakeEvents() {
    // The atomic exchange takes and clears the bits in one step, so a wait ending on another
    // thread loses none. Bits of events not enabled are cleared but not returned.
    return std::atomic_ref(m_dwOccurredEvents).exchange(0) & m_dwEnabledEvents;
}

std::uint32_t CSerial::GetLineErrors() {
    m_dwLastError = 0;
    if (!m_hPort) {
        Fail(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::uint32_t flags = 0;
    // Flags cover conditions since the last call, because the device advances m_lineErrorsSeen;
    // failure returns 0, the same as no errors.
    if (Fail(m_device->TakeLineErrors(m_lineErrorsSeen, flags)))
        return 0;
    return flags;
}

bool CSerial::ModemLineOn(std::uint32_t bit) {
    m_dwLastError = 0;
    if (!m_hPort) {
        Fail(ERROR_INVALID_HANDLE);
        return false;
    }
    std::uint32_t status = 0;
    // A failed read of the modem status reads as off; m_dwLastError tells the two apart.
    if (Fail(m_device->GetModemStatus(status)))
        return false;
    return (status & bit) != 0;
}

bool CSerial::IsCtsOn() {
    return ModemLineOn(MS_CTS_ON);
}

bool CSerial::IsDsrOn() {
    return ModemLineOn(MS_DSR_ON);
}

bool CSerial::IsRingOn() {
    return ModemLineOn(MS_RING_ON);
}

bool CSerial::IsRlsdOn() {
    return ModemLineOn(MS_RLSD_ON);
}

int CSerial::ProbePort(const char* name) {
    // Static, so a port can be probed without an open CSerial.
    return ProbePortDevice(name);
}

std::uint32_t CSerial::GetOverlappedResult(CSerialOverlapped* lpOverlapped, std::uint32_t* pdwCount,
                                           bool wait) {
    m_dwLastError = 0;
    std::uint32_t count = 0;
    // lpOverlapped must not be null. The port is not checked, so a record can be read after Close;
    // the count is stored only once the operation has finished.
    const std::uintptr_t status = ReadOutcome(*lpOverlapped, wait, count);
    if (status == STATUS_PENDING)
        return Fail(kErrorIncomplete);
    if (pdwCount)
        *pdwCount = count;
    return Fail(static_cast<std::uint32_t>(status));
}
