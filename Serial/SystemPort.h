// The system's own serial device behind CSerial: a terminal driven through termios and poll()
// (SerialPosix.cpp), or a COM port through the Win32 communications functions
// (SerialWin32.cpp). Opening, closing and the records left pending are in SystemPort.cpp.
#pragma once

#include "Serial/SerialPlatform.h"

#include <cstdint>
#include <memory>

namespace serial::detail {

class PendingTransfers;
struct PendingTransfersDeleter {
    void operator()(PendingTransfers* pending) const;
};
using PendingTransfersPtr = std::unique_ptr<PendingTransfers, PendingTransfersDeleter>;

class SystemPort final : public PortDevice {
public:
    // Opens the device behind a port name for exclusive use.
    static std::uint32_t Open(const char* name, bool overlapped, PortDevicePtr& device);
    // CSerial::ProbePort for such a name.
    static int Probe(const char* name);

    explicit SystemPort(Handle port) : m_port(port) {}
    ~SystemPort() override;
    SystemPort(const SystemPort&) = delete;
    SystemPort& operator=(const SystemPort&) = delete;

    Handle NativeHandle() const override { return m_port; }
    std::uint32_t ApplyDefaultConfig(const char* name) override;
    std::uint32_t SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) override;
    std::uint32_t GetLineSettings(LineSettings& settings) override;
    std::uint32_t SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits, std::uint8_t parity,
                                std::uint8_t stopBits) override;
    std::uint32_t SetFlowControl(CSerial::EFlowControl mode) override;
    std::uint32_t SetReadMode(CSerial::EReadMode mode) override;
    std::uint32_t SetEventMask(std::uint32_t mask) override;
    std::uint32_t SetEventChar(std::uint8_t eventChar) override;
    std::uint32_t Purge() override;
    bool WritableNow() override;
    std::uint32_t SetBreak(bool on) override;
    std::uint32_t GetModemStatus(std::uint32_t& msBits) override;
    std::uint32_t TakeLineErrors(LineCounts& seen, std::uint32_t& ceBits) override;
    std::uint32_t Transfer(bool reading, std::uint8_t* data, std::uint32_t count,
                           std::uint32_t& done, std::uint64_t endAfterMs, std::uint64_t timeoutMs,
                           CSerialEvent* overlappedEvent) override;
    std::uint32_t WaitForInput(std::uint64_t timeoutMs, LineCounts& seen, std::uint32_t& events,
                               CSerialEvent* overlappedEvent) override;
    std::uint32_t StartOnRecord(const RecordOperation& operation,
                                std::uint32_t& doneAtOnce) override;

private:
    Handle m_port;
    PendingTransfersPtr m_pending; // created on the first operation left pending
};

// The platform's file carries these out.
std::uint32_t OpenDevice(const char* name, bool overlapped, Handle& port);
void CloseDevice(Handle port);
// ProbePort's reading of a failed OpenDevice: 1 absent, 2 busy, -1 anything else.
int ProbeResult(std::uint32_t openError);
// The background completion of records (PendingTransfersPosix.cpp, PendingTransfersWin32.cpp):
// starts an operation on a record, creating pending on first use.
std::uint32_t StartOnRecord(PendingTransfersPtr& pending, Handle port,
                            const RecordOperation& operation, std::uint32_t& doneAtOnce);
// Ends the background work: whatever is still pending finishes with ECANCELED.
void StopPending(PendingTransfersPtr& pending);

} // namespace serial::detail
