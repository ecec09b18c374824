// CSerial's network device: a serial port on another machine, behind ser2net or any server of
// rfc2217:// (Telnet COM-PORT option) or socket:// (raw TCP) names. CSerial hands it every
// operation on a port opened by such a name, so the board link above is the same.
//
// - RFC 2217: the line format and the flow control go to the server (SET-BAUDRATE,
//   SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL), each confirmed by its answer, and are
//   read back as the server confirmed them. Purge drops what has arrived here and sends
//   PURGE-DATA. The modem lines and line errors are what the server last notified. socket://: the server's own
//   settings hold the line; the settings are kept here and read back as set, and the modem
//   lines cannot be asked for (ERROR_INVALID_FUNCTION).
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

class NetworkPort {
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

    NetworkPort() = default;
    ~NetworkPort();
    NetworkPort(const NetworkPort&) = delete;
    NetworkPort& operator=(const NetworkPort&) = delete;

    std::uint32_t Open(const NetworkPortName& name);
    void Close();
    // The measured round trip to the server, in microseconds.
    std::uint64_t RoundTripUs() const { return m_roundTripUs; }
    std::uint64_t ReplyAllowanceMs() const;

    std::uint32_t GetLineSettings(LineSettings& settings);
    std::uint32_t SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits, std::uint8_t parity,
                                std::uint8_t stopBits);
    std::uint32_t SetFlowControl(CSerial::EFlowControl mode);
    std::uint32_t Purge();
    bool WritableNow() const;
    std::uint32_t SetBreak(bool on);
    std::uint32_t GetModemStatus(std::uint32_t& msBits);
    std::uint32_t TakeLineErrors(std::uint32_t& ceBits);

    // As the platform's Transfer (SerialPlatform.h); a read's endAfterMs is widened by
    // ReplyAllowanceMs.
    std::uint32_t Transfer(bool reading, std::uint8_t* data, std::uint32_t count,
                           std::uint32_t& done, std::uint64_t endAfterMs, std::uint64_t timeoutMs);
    std::uint32_t WaitForInput(std::uint64_t timeoutMs, std::uint32_t& events);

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
    LineSettings m_settings; // as confirmed (RFC 2217) or as set (socket://)
    std::uint32_t m_lostError = 0; // once the connection is gone, every operation says so
    bool m_purgeUnanswered = false;  // the server let a PURGE-DATA go unanswered
};

// CSerial::ProbePort for a network name: 0 when something accepts a connection there, 1 when
// the host is unknown or nothing listens, -1 for any other failure.
int ProbeNetworkPort(const char* name);

} // namespace serial::detail
