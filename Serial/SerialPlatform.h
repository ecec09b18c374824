// What CSerial asks of the platform. SerialPosix.cpp carries it out with termios and poll();
// SerialWin32.cpp with the Win32 communications functions.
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

// Opens the device behind a port name for exclusive use; on success port is non-zero.
// overlapped: the device is opened for overlapped I/O (where the platform has it).
std::uint32_t OpenDevice(const char* name, bool overlapped, Handle& port);
void CloseDevice(Handle port);
// The default-configuration step of Open: the configuration the system keeps for the name, or
// where it keeps none a raw 8N1 line without handshaking.
std::uint32_t ApplyDefaultConfig(const char* name, Handle port);
// The class's event for overlapped transfers (m_hevtOverlapped), not signalled.
std::uint32_t NewOverlappedEvent(CSerialEvent*& event);
std::uint32_t SetQueueSizes(Handle port, std::uint32_t inQueue, std::uint32_t outQueue);
// ProbePort's reading of a failed OpenDevice: 1 absent, 2 busy, -1 anything else.
int ProbeResult(std::uint32_t openError);

struct LineSettings {
    std::uint32_t baudRate = 0;
    int dataBits = 0;
    int parity = 0; // 0 while parity checking is off
    int stopBits = 0;
    bool hardwareHandshake = false; // on the modem lines (RTS/CTS, on Windows DTR/DSR too)
    bool softwareHandshake = false; // XON/XOFF in both directions
};
std::uint32_t GetLineSettings(Handle port, LineSettings& settings);
std::uint32_t SetLineFormat(Handle port, std::uint32_t baudRate, std::uint8_t dataBits,
                            std::uint8_t parity, std::uint8_t stopBits);
std::uint32_t SetFlowControl(Handle port, CSerial::EFlowControl mode);
std::uint32_t SetReadMode(Handle port, CSerial::EReadMode mode);
std::uint32_t SetEventMask(Handle port, std::uint32_t mask);
std::uint32_t SetEventChar(Handle port, std::uint8_t eventChar);
std::uint32_t Purge(Handle port);
// Whether a write would be taken now without waiting: the driver's output queue is nearly
// empty. A port that cannot tell says yes, and the write waits as ever.
bool WritableNow(Handle port);
std::uint32_t SetBreak(Handle port, bool on);
std::uint32_t GetModemStatus(Handle port, std::uint32_t& msBits);
// The CE_ bits of what the driver counted since `seen`, which is brought up to date.
std::uint32_t TakeLineErrors(Handle port, LineCounts& seen, std::uint32_t& ceBits);

// Moves count bytes on the calling thread. A read ends with success after endAfterMs with what
// has arrived (kNoLimit: only once all have); either direction ends with
// CSerial::ERROR_TIMEOUT after timeoutMs. done holds what was moved in every case.
// overlappedEvent is the class's event on an overlapped port, null on a blocking one.
std::uint32_t Transfer(Handle port, bool reading, std::uint8_t* data, std::uint32_t count,
                       std::uint32_t& done, std::uint64_t endAfterMs, std::uint64_t timeoutMs,
                       CSerialEvent* overlappedEvent);
// Waits until input is waiting (CSerial::ERROR_TIMEOUT after timeoutMs) and gives the event
// bits that occurred: EV_RXCHAR, and EV_BREAK and EV_ERR from the driver's counts since `seen`.
std::uint32_t WaitForInput(Handle port, std::uint64_t timeoutMs, LineCounts& seen,
                           std::uint32_t& events, CSerialEvent* overlappedEvent);

// An operation on a caller's record: finishes at once, or stays pending and is finished in the
// background (the record's Internal is STATUS_PENDING meanwhile). Either way the record holds the
// outcome when it finishes and its event is signalled. doneAtOnce is the count moved when it
// finished at once, else 0. pending is created on first use.
struct RecordOperation {
    enum class Kind { Read, Write, WaitForEvent } kind = Kind::Read;
    std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
    std::uint64_t endAfterMs = kNoLimit; // reads: as for Transfer
    CSerialOverlapped* record = nullptr;
    std::uint32_t* occurredEvents = nullptr; // WaitForEvent: where the bits go
    LineCounts* eventsSeen = nullptr;
};
std::uint32_t StartOnRecord(PendingTransfersPtr& pending, Handle port,
                            const RecordOperation& operation, std::uint32_t& doneAtOnce);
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
// Ends the background work: whatever is still pending finishes with ECANCELED.
void StopPending(PendingTransfersPtr& pending);

// Stops the program naming the expression and the source; assertions stay in every build.
[[noreturn]] void AssertionFailed(const char* expression, int line);

} // namespace serial::detail

#define SERIAL_ASSERT(expression)                                                                  \
    ((expression) ? static_cast<void>(0) : ::serial::detail::AssertionFailed(#expression, __LINE__))
