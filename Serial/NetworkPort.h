// CSerial's network device: a serial port on another machine, behind ser2net or any server of
// rfc2217:// (Telnet COM-PORT option) or socket:// (raw TCP) names. It carries out the port
// operations of SerialPlatform.h as the system's device does, so CSerial and the board link
// above are the same.
//
// - RFC 2217: the line format and the flow control go to the server (SET-BAUDRATE,
//   SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL), each confirmed by its answer, and are
//   read back as the server confirmed them. Purge drops what has arrived here and sends
//   PURGE-DATA. The modem lines and line errors are what the server last notified. socket://: the
//   server's own settings hold the line; the settings are kept here and read back as set, and the
//   modem lines cannot be asked for (ERROR_INVALID_FUNCTION).
// - The round trip to the server is measured when the port opens; a read in ReadReturnPromptly
//   mode gets twice that on top of its time (for the packet on its way out and the answer on
//   its way back, and again for a network's jitter), and the time a server may hold the
//   board's answer back (kServerHoldBackMs).
// - The server closing or resetting the connection is kErrorConnectionLost on whatever
//   operation finds it.
#pragma once

#include "Serial/NetworkPortName.h"
#include "Serial/NetworkSocket.h"
#include "Serial/SerialPlatform.h"
#include "Serial/TelnetComPort.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace serial::detail {

class NetworkPort final : public PortDevice {
public:
    // How long Open waits for a connection, for the server's Telnet opening and for the answer
    // to each setting.
    static constexpr int kConnectTimeoutMs = 5000;
    static constexpr int kGreetingTimeoutMs = 2000;
    static constexpr int kAnswerTimeoutMs = 2000;
    // A server may hold what the board sent until no more has come for a while: ser2net does
    // unless its chardelay option is off, for at most chardelay-max, 20 ms by default. The
    // measured round trip cannot see it (the server answers Telnet at once).
    static constexpr std::uint64_t kServerHoldBackMs = 20;

    // Connects to the port an rfc2217:// or socket:// name stands for. Such a port is never
    // overlapped: its records would belong to a device the system drives, and this one is
    // driven here, one operation at a time (ERROR_INVALID_FUNCTION).
    static std::uint32_t OpenByName(const char* name, bool overlapped, PortDevicePtr& device);
    // CSerial::ProbePort for such a name: 0 when something accepts a connection there, 1 when
    // the host is unknown or nothing listens, -1 for any other failure.
    static int Probe(const char* name);

    NetworkPort() = default;
    ~NetworkPort() override;
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    std::uint32_t Open(const NetworkPortName& name);
    void Close();
    // The measured round trip to the server, in microseconds.
    std::uint64_t RoundTripUs() const { return m_roundTripUs; }
    std::uint64_t ReplyAllowanceMs() const;

    // Open's handle: the socket is the device's own.
    Handle NativeHandle() const override { return 1; }
    // The server keeps the line's configuration and sizes its own buffers; the read deadline
    // and the event mask and character live in CSerial.
    std::uint32_t ApplyDefaultConfig(const char*) override { return 0; }
    std::uint32_t SetQueueSizes(std::uint32_t, std::uint32_t) override { return 0; }
    std::uint32_t SetReadMode(CSerial::EReadMode) override { return 0; }
    std::uint32_t SetEventMask(std::uint32_t) override { return 0; }
    std::uint32_t SetEventChar(std::uint8_t) override { return 0; }

    std::uint32_t GetLineSettings(LineSettings& settings) override;
    std::uint32_t SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits, std::uint8_t parity,
                                std::uint8_t stopBits) override;
    std::uint32_t SetFlowControl(CSerial::EFlowControl mode) override;
    std::uint32_t Purge() override;
    bool WritableNow() override;
    std::uint32_t SetBreak(bool on) override;
    std::uint32_t GetModemStatus(std::uint32_t& msBits) override;
    // What the server last notified, handed over once; it keeps no counts to compare.
    std::uint32_t TakeLineErrors(LineCounts& seen, std::uint32_t& ceBits) override;

    // A read's endAfterMs is widened by ReplyAllowanceMs. Never overlapped: overlappedEvent is
    // null.
    std::uint32_t Transfer(bool reading, std::uint8_t* data, std::uint32_t count,
                           std::uint32_t& done, std::uint64_t endAfterMs, std::uint64_t timeoutMs,
                           CSerialEvent* overlappedEvent) override;
    std::uint32_t WaitForInput(std::uint64_t timeoutMs, LineCounts& seen, std::uint32_t& events,
                               CSerialEvent* overlappedEvent) override;
    // Never asked: a network port is never overlapped.
    std::uint32_t StartOnRecord(const RecordOperation&, std::uint32_t&) override {
        return CSerial::ERROR_INVALID_FUNCTION;
    }

private:
    using Clock = std::chrono::steady_clock;

    bool Telnet() const { return m_scheme == NetworkScheme::Rfc2217; }
    std::uint32_t Negotiate();
    std::uint32_t MeasureRoundTrip();
    // Sends a COM-PORT command and waits for its answer; value becomes the answer's value.
    std::uint32_t Ask(std::uint8_t command, std::vector<std::uint8_t>& value);
    std::uint32_t SendRaw(const std::uint8_t* bytes, std::size_t count, Clock::time_point deadline,
                          bool limited);
    std::uint32_t SendReplies();
    // Receives once: waits until something arrives or the deadline, then decodes it.
    std::uint32_t ReceiveOnce(Clock::time_point deadline, bool limited);
    // Decodes what has arrived without waiting.
    std::uint32_t ReceiveWaiting();
    std::uint32_t Decode(const std::uint8_t* bytes, std::size_t count);
    std::size_t TakeInput(std::uint8_t* data, std::size_t count);

    net::Socket m_socket = net::kNoSocket;
    NetworkScheme m_scheme = NetworkScheme::Rfc2217;
    TelnetComPort m_telnet;
    std::vector<std::uint8_t> m_input; // data received and not yet read
    std::size_t m_inputStart = 0;
    std::vector<std::uint8_t> m_replies;
    std::vector<std::uint8_t> m_outgoing;
    std::uint64_t m_roundTripUs = 0;
    LineSettings m_settings;        // as confirmed (RFC 2217) or as set (socket://)
    std::uint32_t m_lostError = 0;  // once the connection is gone, every operation says so
    bool m_purgeUnanswered = false; // the server let a PURGE-DATA go unanswered
};

} // namespace serial::detail
