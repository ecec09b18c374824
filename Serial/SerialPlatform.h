// What CSerial asks of a port: the operations of PortDevice, which the system's serial device
// (SystemPort: termios and poll() in SerialPosix.cpp, the Win32 communications functions in
// SerialWin32.cpp) and a port on another machine (NetworkPort) each carry out.
#pragma once

#include "Serial/Serial.h"

#include <cstdint>
#include <memory>

namespace serial::detail {

using Handle = std::intptr_t; // CSerial::m_hPort

inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// The platform's numbers for failures that the class finds itself.
extern const std::uint32_t kErrorNoMemory;
extern const std::uint32_t kErrorInvalidArgument;
extern const std::uint32_t kErrorIncomplete; // an operation asked for is still pending

struct LineSettings {
    std::uint32_t baudRate = 0;
    int dataBits = 0;
    int parity = 0; // 0 while parity checking is off
    int stopBits = 0;
    bool hardwareHandshake = false; // on the modem lines (RTS/CTS, on Windows DTR/DSR too)
    bool softwareHandshake = false; // XON/XOFF in both directions
};

// An operation on a caller's record: finishes at once, or stays pending and is finished in the
// background (the record's Internal is STATUS_PENDING meanwhile). Either way the record holds the
// outcome when it finishes and its event is signalled. doneAtOnce is the count moved when it
// finished at once, else 0.
struct RecordOperation {
    enum class Kind { Read, Write, WaitForEvent } kind = Kind::Read;
    std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
    std::uint64_t endAfterMs = kNoLimit; // reads: as for Transfer
    CSerialOverlapped* record = nullptr;
    std::uint32_t* occurredEvents = nullptr; // WaitForEvent: where the bits go
    LineCounts* eventsSeen = nullptr;
};

// An open port, as CSerial drives it. Two kinds stand behind it: the system's own serial device
// (SystemPort.h, carried out by the platform's file) and a serial port on another machine
// (NetworkPort.h); CSerial never asks which it has. Destroying it closes the port, ending
// whatever is still pending on it.
class PortDevice {
public:
    virtual ~PortDevice() = default;

    // CSerial::m_hPort while the port is open: the platform's handle, never 0.
    virtual Handle NativeHandle() const = 0;
    // The default-configuration step of Open: the configuration the system keeps for the name,
    // or where it keeps none a raw 8N1 line without handshaking.
    virtual std::uint32_t ApplyDefaultConfig(const char* name) = 0;
    virtual std::uint32_t SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) = 0;

    virtual std::uint32_t GetLineSettings(LineSettings& settings) = 0;
    virtual std::uint32_t SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits,
                                        std::uint8_t parity, std::uint8_t stopBits) = 0;
    virtual std::uint32_t SetFlowControl(CSerial::EFlowControl mode) = 0;
    virtual std::uint32_t SetReadMode(CSerial::EReadMode mode) = 0;
    virtual std::uint32_t SetEventMask(std::uint32_t mask) = 0;
    virtual std::uint32_t SetEventChar(std::uint8_t eventChar) = 0;
    virtual std::uint32_t Purge() = 0;
    // Whether a write would be taken now without waiting: the driver's output queue is nearly
    // empty. A port that cannot tell says yes, and the write waits as ever.
    virtual bool WritableNow() = 0;
    virtual std::uint32_t SetBreak(bool on) = 0;
    virtual std::uint32_t GetModemStatus(std::uint32_t& msBits) = 0;
    // The CE_ bits of what the driver counted since `seen`, which is brought up to date.
    virtual std::uint32_t TakeLineErrors(LineCounts& seen, std::uint32_t& ceBits) = 0;

    // Moves count bytes on the calling thread. A read ends with success after endAfterMs with
    // what has arrived (kNoLimit: only once all have); either direction ends with
    // CSerial::ERROR_TIMEOUT after timeoutMs. done holds what was moved in every case.
    // overlappedEvent is the class's event on an overlapped port, null on a blocking one.
    virtual std::uint32_t Transfer(bool reading, std::uint8_t* data, std::uint32_t count,
                                   std::uint32_t& done, std::uint64_t endAfterMs,
                                   std::uint64_t timeoutMs, CSerialEvent* overlappedEvent) = 0;
    // Waits until input is waiting (CSerial::ERROR_TIMEOUT after timeoutMs) and gives the event
    // bits that occurred: EV_RXCHAR, and EV_BREAK and EV_ERR from the driver's counts since
    // `seen`.
    virtual std::uint32_t WaitForInput(std::uint64_t timeoutMs, LineCounts& seen,
                                       std::uint32_t& events, CSerialEvent* overlappedEvent) = 0;
    // An operation on a caller's record (RecordOperation); only an overlapped port is asked.
    virtual std::uint32_t StartOnRecord(const RecordOperation& operation,
                                        std::uint32_t& doneAtOnce) = 0;
};

// Opens the port a name stands for, for exclusive use: an rfc2217:// or socket:// name on
// another machine, any other name on this one (PortDevice.cpp). overlapped: the device is
// opened for overlapped I/O (where the kind of port has it).
std::uint32_t OpenPortDevice(const char* name, bool overlapped, PortDevicePtr& device);
// CSerial::ProbePort: 0 free, 1 absent, 2 busy, -1 anything else.
int ProbePortDevice(const char* name);
// The class's event for overlapped transfers (m_hevtOverlapped), not signalled.
std::uint32_t NewOverlappedEvent(CSerialEvent*& event);

// The record's outcome, in one order on every platform (TransferOutcome.cpp). MarkPending: the
// record holds STATUS_PENDING and its event is reset, before the operation can finish.
// PublishOutcome: stores the count and result, wakes whoever waits on the record, then signals
// its event. ReadOutcome: the result (STATUS_PENDING while unfinished) and its count, waiting
// until it has finished when `wait`; a result it gives is one whose publishing is over.
void MarkPending(CSerialOverlapped& record);
void PublishOutcome(CSerialOverlapped& record, std::uint32_t count, std::uint32_t error);
std::uintptr_t ReadOutcome(const CSerialOverlapped& record, bool wait, std::uint32_t& count);
// Returns once no outcome is being published: an event's destructor calls it, since whoever
// reads a record's outcome straight from Internal may free its event before it is signalled.
void AwaitPublishing();

// Stops the program naming the expression and the source; assertions stay in every build.
[[noreturn]] void AssertionFailed(const char* expression, int line);

} // namespace serial::detail

#define SERIAL_ASSERT(expression)                                                                  \
    ((expression) ? static_cast<void>(0) : ::serial::detail::AssertionFailed(#expression, __LINE__))
