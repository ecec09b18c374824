// CSerial's network device: Telnet COM-PORT (RFC 2217) or raw TCP to a serial port server.
#include "Serial/NetworkPort.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace serial::detail {

using namespace telnet;

namespace {

// ReceiveWaiting reads into a buffer of this size. A read that fills it completely is taken to
// mean more may be waiting, so it reads again.
constexpr std::size_t kReceiveChunk = 4096;
// A write is sent in pieces of this many bytes, so a write that runs out of time knows how
// many of the caller's bytes went out whole.
constexpr std::size_t kSendChunk = 256;
// MeasureRoundTrip asks for the baud rate this many times and keeps the slowest answer. One quick
// reply therefore cannot shrink ReplyAllowanceMs.
constexpr int kRoundTripSamples = 3;

// SET-CONTROL values.
constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kXonXoff = 2;
constexpr std::uint8_t kHardwareFlowControl = 3;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOff = 12;
// PURGE-DATA: the server's buffer of what its device sent.
constexpr std::uint8_t kPurgeReceiveBuffer = 1;
// Notified line states worth hearing: break, framing, parity, overrun; modem lines without
// their change bits.
constexpr std::uint8_t kLineStateMask = 0x1E;
constexpr std::uint8_t kModemStateMask = 0xF0;

// SET-STOPSIZE's codes by CSerial's (StopOne, StopOneAndHalf, StopTwo).
constexpr std::array<std::uint8_t, 3> kStopSizes{1, 3, 2};

// Maps a SET-STOPSIZE code back to CSerial's stop-bit value by its index in kStopSizes. Code 3 is
// at index 1, which gives StopOneAndHalf. An unknown code gives -1, which matches no valid
// request, so SetLineFormat reports a format the server did not hold.
int StopBitsOfStopSize(std::uint8_t size) {
    const auto found = std::find(kStopSizes.begin(), kStopSizes.end(), size);
    return found == kStopSizes.end() ? -1 : static_cast<int>(found - kStopSizes.begin());
}

// Four bytes, most significant first, as SET-BAUDRATE carries its value: 9600 (0x00002580) gives
// 00 00 25 80.
std::vector<std::uint8_t> BigEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Reads at most four bytes, most significant first. A shorter answer gives the value of the bytes
// present, so {0x25, 0x80} gives 9600, and an empty one gives 0.
std::uint32_t FromBigEndian(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The same combinations a local port refuses.
bool ValidLineFormat(std::uint32_t baudRate, std::uint8_t dataBits, std::uint8_t parity,
                     std::uint8_t stopBits) {
    // Five data bits may take one and a half stop bits but not two. Six to eight data bits may
    // take two but not one and a half.
    const bool fiveBits = dataBits == 5;
    return baudRate > 0 && dataBits >= 5 && dataBits <= 8 && parity <= CSerial::ParitySpace &&
           stopBits <= CSerial::StopTwo && !(stopBits == CSerial::StopOneAndHalf && !fiveBits) &&
           !(stopBits == CSerial::StopTwo && fiveBits);
}

} // namespace

// A name that does not parse is an invalid argument, and overlapped use is refused before any
// connection is tried. The nothrow allocation turns a lack of memory into a return code. The
// caller's device takes ownership only after Open succeeds; on failure the unique_ptr destroys the
// port, and its destructor closes it.
std::uint32_t NetworkPort::OpenByName(const char* name, bool overlapped, PortDevicePtr& device) {
    const std::optional<NetworkPortName> parsed = ParseNetworkPortName(name);
    if (!parsed)
        return kErrorInvalidArgument;
    if (overlapped)
        return CSerial::ERROR_INVALID_FUNCTION;
    std::unique_ptr<NetworkPort> port(new (std::nothrow) NetworkPort);
    if (!port)
        return kErrorNoMemory;
    if (std::uint32_t error = port->Open(*parsed))
        return error;
    device.reset(port.release());
    return 0;
}

// A malformed name counts the same as an unknown host: 1, no port there.
int NetworkPort::Probe(const char* name) {
    const std::optional<NetworkPortName> parsed = ParseNetworkPortName(name);
    if (!parsed)
        return 1;
    // A connection, closed at once: whether something listens there.
    net::Socket socket = net::kNoSocket;
    const std::uint32_t error = net::Connect(parsed->host, parsed->port, kConnectTimeoutMs, socket);
    if (error == 0) {
        net::CloseSocket(socket);
        return 0;
    }
    const NetworkFailure failure = ClassifyNetworkFailure(error);
    // An unknown host or a refused connection means nothing is there (1). Any other failure, such
    // as a timeout or an unreachable network, gives -1.
    return failure == NetworkFailure::NameNotFound || failure == NetworkFailure::Refused ? 1 : -1;
}

NetworkPort::~NetworkPort() {
    Close();
}

std::uint32_t NetworkPort::Open(const NetworkPortName& name) {
    m_scheme = name.scheme;
    m_settings = LineSettings{};
    m_settings.dataBits = 8;
    const Clock::time_point start = Clock::now();
    if (std::uint32_t error = net::Connect(name.host, name.port, kConnectTimeoutMs, m_socket))
        return error;
    // The connection's handshake is one round trip to the machine.
    m_roundTripUs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    // The connect time is the first estimate of the round trip. MeasureRoundTrip can only raise
    // it, since it keeps the maximum.
    std::uint32_t error = 0;
    if (Telnet()) {
        error = Negotiate();
        if (!error)
            error = MeasureRoundTrip();
    }
    // Once connected, any later failure closes the socket again, so a failed Open leaves nothing
    // connected.
    if (error)
        Close();
    return error;
}

// Resets all connection state, including a recorded lost-connection error, so a later Open starts
// fresh. m_settings is reset by Open instead.
void NetworkPort::Close() {
    if (m_socket != net::kNoSocket)
        net::CloseSocket(m_socket);
    m_socket = net::kNoSocket;
    m_telnet = TelnetComPort{};
    m_input.clear();
    m_inputStart = 0;
    m_replies.clear();
    m_lostError = 0;
    m_purgeUnanswered = false;
}

// Twice the round trip, rounded up to whole milliseconds, plus the server's hold-back. With a 1500
// µs round trip: (3000 + 999) / 1000 = 3 ms, plus 20 gives 23 ms.
std::uint64_t NetworkPort::ReplyAllowanceMs() const {
    return (2 * m_roundTripUs + 999) / 1000 + kServerHoldBackMs;
}

// The server speaks first (ser2net opens with its own negotiation), and nothing is sent before
// it has: a raw port's device never receives Telnet bytes.
std::uint32_t NetworkPort::Negotiate() {
    // One deadline covers the whole negotiation: the greeting, the opening, the server's
    // acceptance and the two mask commands.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kGreetingTimeoutMs);
    // Waits until the first bytes show either Telnet commands or plain data. Plain data first
    // means a raw port, which is reported as not RFC 2217.
    while (!m_telnet.SawTelnet() && !m_telnet.SawPlainData()) {
        if (Clock::now() >= deadline)
            return net::kErrorNotRfc2217;
        if (std::uint32_t error = ReceiveOnce(deadline, true))
            return error;
    }
    if (m_telnet.SawPlainData())
        return net::kErrorNotRfc2217;
    const std::vector<std::uint8_t> opening = TelnetComPort::Opening();
    if (std::uint32_t error = SendRaw(opening.data(), opening.size(), deadline, true))
        return error;
    // After the opening, waits until the server takes the COM-PORT option. A refusal or the shared
    // deadline ends negotiation as not RFC 2217.
    while (!m_telnet.ServerTakesComPort()) {
        if (m_telnet.ServerRefusedComPort() || Clock::now() >= deadline)
            return net::kErrorNotRfc2217;
        if (std::uint32_t error = ReceiveOnce(deadline, true))
            return error;
    }
    // Both mask commands go out in one write, and no answer to them is awaited.
    std::vector<std::uint8_t> masks = TelnetComPort::Command(kSetLineStateMask, {kLineStateMask});
    const std::vector<std::uint8_t> modem =
        TelnetComPort::Command(kSetModemStateMask, {kModemStateMask});
    masks.insert(masks.end(), modem.begin(), modem.end());
    return SendRaw(masks.data(), masks.size(), deadline, true);
}

// The server's answer to a question about the baud rate, a few times; the slowest counts.
std::uint32_t NetworkPort::MeasureRoundTrip() {
    // Each sample is a full Ask with its own answer deadline. The rate read on the last pass
    // becomes the known baud rate.
    for (int sample = 0; sample < kRoundTripSamples; ++sample) {
        const Clock::time_point start = Clock::now();
        std::vector<std::uint8_t> value = BigEndian(0); // 0 asks for the current rate
        if (std::uint32_t error = Ask(kSetBaudRate, value))
            return error;
        const auto took = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        m_roundTripUs = std::max(m_roundTripUs, took);
        m_settings.baudRate = FromBigEndian(value);
    }
    return 0;
}

// The command's earlier answer is forgotten before sending, and the loop below waits until
// Answer(command) has a value or the deadline passes.
std::uint32_t NetworkPort::Ask(std::uint8_t command, std::vector<std::uint8_t>& value) {
    m_telnet.Forget(command);
    const std::vector<std::uint8_t> bytes = TelnetComPort::Command(command, value);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    if (std::uint32_t error = SendRaw(bytes.data(), bytes.size(), deadline, true))
        return error;
    while (!m_telnet.Answer(command)) {
        if (Clock::now() >= deadline)
            return CSerial::ERROR_TIMEOUT;
        if (std::uint32_t error = ReceiveOnce(deadline, true))
            return error;
    }
    // The caller's value is replaced by what the server answered, which can differ from what was
    // asked. An empty answer is an invalid argument.
    value = *m_telnet.Answer(command);
    return value.empty() ? kErrorInvalidArgument : 0;
}

// ---- Settings --------------------------------------------------------------------------

std::uint32_t NetworkPort::GetLineSettings(LineSettings& settings) {
    if (m_lostError)
        return m_lostError;
    settings = m_settings;
    return 0;
}

std::uint32_t NetworkPort::SetLineFormat(std::uint32_t baudRate, std::uint8_t dataBits,
                                         std::uint8_t parity, std::uint8_t stopBits) {
    // Validation comes before the lost-connection check, so a bad format is reported as invalid
    // even on a dead connection. Indexing kStopSizes below relies on stopBits having been checked
    // against StopTwo here.
    if (!ValidLineFormat(baudRate, dataBits, parity, stopBits))
        return kErrorInvalidArgument;
    if (m_lostError)
        return m_lostError;
    if (!Telnet()) {
        m_settings.baudRate = baudRate;
        m_settings.dataBits = dataBits;
        m_settings.parity = parity;
        m_settings.stopBits = stopBits;
        return 0;
    }
    std::vector<std::uint8_t> rate = BigEndian(baudRate);
    std::vector<std::uint8_t> size{dataBits};
    // The COM-PORT parity code is CSerial's parity plus one; the answer is mapped back by
    // subtracting one.
    std::vector<std::uint8_t> parityCode{static_cast<std::uint8_t>(parity + 1)};
    std::vector<std::uint8_t> stopSize{kStopSizes[stopBits]};
    // The four commands are asked in order, each waiting for its answer. The first failure stops
    // the loop, leaving later commands unsent and m_settings unchanged.
    for (auto [command, value] :
         {std::pair{kSetBaudRate, &rate}, std::pair{kSetDataSize, &size},
          std::pair{kSetParity, &parityCode}, std::pair{kSetStopSize, &stopSize}}) {
        if (std::uint32_t error = Ask(command, *value))
            return error;
    }
    // m_settings takes what the server answered even when it differs from the request. Asking for
    // 250000 and getting 115200 stores 115200 and returns invalid argument.
    m_settings.baudRate = FromBigEndian(rate);
    m_settings.dataBits = size[0];
    m_settings.parity = parityCode[0] - 1;
    m_settings.stopBits = StopBitsOfStopSize(stopSize[0]);
    // As a local device that cannot hold a format: the server kept something else.
    const bool held = m_settings.baudRate == baudRate && m_settings.dataBits == dataBits &&
                      m_settings.parity == parity && m_settings.stopBits == stopBits;
    return held ? 0 : kErrorInvalidArgument;
}

std::uint32_t NetworkPort::SetFlowControl(CSerial::EFlowControl mode) {
    if (m_lostError)
        return m_lostError;
    if (!Telnet()) {
        // Both flags are false for any mode other than hardware or software.
        m_settings.hardwareHandshake = mode == CSerial::FlowHardware;
        m_settings.softwareHandshake = mode == CSerial::FlowSoftware;
        return 0;
    }
    const std::uint8_t wanted = mode == CSerial::FlowHardware   ? kHardwareFlowControl
                                : mode == CSerial::FlowSoftware ? kXonXoff
                                                                : kNoFlowControl;
    std::vector<std::uint8_t> value{wanted};
    if (std::uint32_t error = Ask(kSetControl, value))
        return error;
    // The flags follow the server's answer even when that answer is a refusal, so GetLineSettings
    // shows the flow control actually in force.
    m_settings.hardwareHandshake = value[0] == kHardwareFlowControl;
    m_settings.softwareHandshake = value[0] == kXonXoff;
    if (value[0] != wanted)
        return kErrorInvalidArgument;
    // With hardware handshaking, DTR and RTS are left for the server to drive.
    if (mode == CSerial::FlowHardware)
        return 0;
    // Without hardware handshaking DTR and RTS are held inactive, as on a local port. No
    // answer is awaited: a server whose device has no modem lines (ser2net on a
    // pseudo-terminal) gives none, as a local port without them is no failure either.
    std::vector<std::uint8_t> lines = TelnetComPort::Command(kSetControl, {kDtrOff});
    const std::vector<std::uint8_t> rts = TelnetComPort::Command(kSetControl, {kRtsOff});
    lines.insert(lines.end(), rts.begin(), rts.end());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    return SendRaw(lines.data(), lines.size(), deadline, true);
}

// Polls without waiting (timeout 0). A failing poll also counts as writable, leaving the failure
// for the next send to find.
bool NetworkPort::WritableNow() {
    bool ready = true;
    return net::WaitReady(m_socket, true, 0, ready) != 0 || ready;
}

// RFC 2217: the server purges what it has received from its device and not yet passed on, and
// its answer is awaited, so nothing the device sent before the purge can arrive after it. Then
// what has arrived here is dropped. The server's transmit buffer is left alone: it can hold only
// packets of ours that are still on their way to the device, and purging it would cut them.
// A server that leaves a purge unanswered is not asked again, so it costs one wait, not one an
// exchange.
std::uint32_t NetworkPort::Purge() {
    if (m_lostError)
        return m_lostError;
    // Only a timeout marks the purge as unanswered; any other error is returned. After a timeout
    // the local drop below still happens.
    if (Telnet() && !m_purgeUnanswered) {
        std::vector<std::uint8_t> receiveBuffer{kPurgeReceiveBuffer};
        const std::uint32_t error = Ask(kPurgeData, receiveBuffer);
        m_purgeUnanswered = error == CSerial::ERROR_TIMEOUT;
        if (error && !m_purgeUnanswered)
            return error;
    }
    // Draining the socket first means everything that has arrived so far is decoded and then
    // discarded along with it.
    if (std::uint32_t error = ReceiveWaiting())
        return error;
    m_input.clear();
    m_inputStart = 0;
    return 0;
}

std::uint32_t NetworkPort::SetBreak(bool on) {
    if (m_lostError || !Telnet())
        return m_lostError;
    const std::vector<std::uint8_t> command =
        TelnetComPort::Command(kSetControl, {on ? kBreakOn : kBreakOff});
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    return SendRaw(command.data(), command.size(), deadline, true);
}

std::uint32_t NetworkPort::GetModemStatus(std::uint32_t& msBits) {
    if (m_lostError)
        return m_lostError;
    if (!Telnet())
        return CSerial::ERROR_INVALID_FUNCTION; // a raw connection carries no modem lines
    // Decoding what is waiting first lets any modem-state notification already on the wire update
    // ModemState.
    if (std::uint32_t error = ReceiveWaiting())
        return error;
    msBits = m_telnet.ModemState();
    return 0;
}

std::uint32_t NetworkPort::TakeLineErrors(LineCounts& /*seen*/, std::uint32_t& ceBits) {
    // Zeroed first, so ceBits is 0 on every early return.
    ceBits = 0;
    if (m_lostError)
        return m_lostError;
    if (!Telnet())
        return 0;
    if (std::uint32_t error = ReceiveWaiting())
        return error;
    const std::uint8_t bits = m_telnet.TakeLineErrors();
    // The bits tested are those of kLineStateMask: 0x10 break, 0x08 framing, 0x04 parity, 0x02
    // overrun.
    ceBits = ((bits & 0x10) ? CSerial::CE_BREAK : 0) | ((bits & 0x08) ? CSerial::CE_FRAME : 0) |
             ((bits & 0x04) ? CSerial::CE_RXPARITY : 0) | ((bits & 0x02) ? CSerial::CE_OVERRUN : 0);
    return 0;
}

// ---- Transfers -------------------------------------------------------------------------

std::uint32_t NetworkPort::Transfer(bool reading, std::uint8_t* data, std::uint32_t count,
                                    std::uint32_t& done, std::uint64_t endAfterMs,
                                    std::uint64_t timeoutMs, CSerialEvent* /*overlappedEvent*/) {
    // Only reads get the reply allowance. If endAfterMs is 100 and the allowance is 23 ms, the end
    // falls at 123 ms. Reaching that end before timeoutMs returns 0 with partial data; reaching
    // timeoutMs first is ERROR_TIMEOUT. A tie favours the end.
    done = 0;
    const std::uint64_t endAfter =
        reading && endAfterMs != kNoLimit ? endAfterMs + ReplyAllowanceMs() : kNoLimit;
    const std::uint64_t limitMs = std::min(endAfter, timeoutMs);
    const std::uint32_t outcomeAtLimit = endAfter <= timeoutMs ? 0 : CSerial::ERROR_TIMEOUT;
    const bool limited = limitMs != kNoLimit;
    // When unlimited the deadline is never consulted, because limited is false.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(limited ? limitMs : 0);

    if (!reading) {
        // done counts the caller's bytes, not escaped bytes, and advances only after a whole piece
        // has gone. A 600-byte write that times out during the third piece reports done = 512.
        for (std::uint32_t sent = 0; sent < count;) {
            const std::size_t piece = std::min<std::size_t>(kSendChunk, count - sent);
            const std::uint8_t* bytes = data + sent;
            std::size_t length = piece;
            if (Telnet()) {
                // Escape writes the piece's Telnet form into m_outgoing, which can be longer than
                // the piece; the reused buffer is cleared first.
                m_outgoing.clear();
                TelnetComPort::Escape(data + sent, piece, m_outgoing);
                bytes = m_outgoing.data();
                length = m_outgoing.size();
            }
            if (std::uint32_t error = SendRaw(bytes, length, deadline, limited))
                return error == CSerial::ERROR_TIMEOUT ? outcomeAtLimit : error;
            sent += static_cast<std::uint32_t>(piece);
            done = sent;
        }
        return 0;
    }

    // Buffered input is taken first, so a read it satisfies never touches the socket.
    done = static_cast<std::uint32_t>(TakeInput(data, count));
    while (done < count) {
        if (limited && Clock::now() >= deadline)
            return outcomeAtLimit;
        // With limited false, ReceiveOnce waits without end until data arrives or the connection
        // fails.
        if (std::uint32_t error = ReceiveOnce(deadline, limited))
            return error;
        done += static_cast<std::uint32_t>(TakeInput(data + done, count - done));
    }
    return 0;
}

std::uint32_t NetworkPort::WaitForInput(std::uint64_t timeoutMs, LineCounts& /*seen*/,
                                        std::uint32_t& events, CSerialEvent* /*overlappedEvent*/) {
    // Each pass decodes what has already arrived before waiting, so buffered data or a pending
    // line event is reported at once. Line events are taken when reported, so each is reported
    // once.
    const bool limited = timeoutMs != kNoLimit;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        if (std::uint32_t error = ReceiveWaiting())
            return error;
        const bool input = m_inputStart < m_input.size();
        const std::uint8_t line = m_telnet.TakeLineEvents();
        if (input || line) {
            events = (input ? CSerial::EV_RXCHAR : 0) | ((line & 0x10) ? CSerial::EV_BREAK : 0) |
                     ((line & 0x0E) ? CSerial::EV_ERR : 0);
            return 0;
        }
        if (limited && Clock::now() >= deadline)
            return CSerial::ERROR_TIMEOUT;
        if (std::uint32_t error = ReceiveOnce(deadline, limited))
            return error;
    }
}

// ---- The socket ------------------------------------------------------------------------

std::uint32_t NetworkPort::SendRaw(const std::uint8_t* bytes, std::size_t count,
                                   Clock::time_point deadline, bool limited) {
    // A send or wait failure is stored in m_lostError, so every later operation returns it. A
    // timeout is not stored. The first SendSome is tried even if the deadline has passed, because
    // the deadline is checked only after a partial send.
    if (m_lostError)
        return m_lostError;
    std::size_t sent = 0;
    while (sent < count) {
        std::size_t moved = 0;
        if (std::uint32_t error = net::SendSome(m_socket, bytes + sent, count - sent, moved))
            return m_lostError = error;
        sent += moved;
        if (sent == count)
            break;
        int waitMs = net::kWaitForever;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return CSerial::ERROR_TIMEOUT;
            waitMs = static_cast<int>(left.count());
        }
        bool ready = false;
        if (std::uint32_t error = net::WaitReady(m_socket, true, waitMs, ready))
            return m_lostError = error;
    }
    return 0;
}

// Sends the Telnet replies that decoding queued, with their own answer deadline. The queue is
// cleared even when sending fails.
std::uint32_t NetworkPort::SendReplies() {
    if (m_replies.empty())
        return 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    const std::uint32_t error = SendRaw(m_replies.data(), m_replies.size(), deadline, true);
    m_replies.clear();
    return error;
}

std::uint32_t NetworkPort::ReceiveOnce(Clock::time_point deadline, bool limited) {
    if (m_lostError)
        return m_lostError;
    int waitMs = net::kWaitForever;
    if (limited) {
        // Rounded up, so a wait never ends a moment early and spins.
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        // 1200 µs left gives a 2 ms wait. A deadline already passed gives 0, a poll.
        waitMs = left.count() <= 0 ? 0 : static_cast<int>((left.count() + 999) / 1000);
    }
    bool ready = false;
    if (std::uint32_t error = net::WaitReady(m_socket, false, waitMs, ready))
        return m_lostError = error;
    // Nothing ready by the deadline returns 0, leaving callers to check the deadline themselves.
    return ready ? ReceiveWaiting() : 0;
}

std::uint32_t NetworkPort::ReceiveWaiting() {
    if (m_lostError)
        return m_lostError;
    // Keeps reading until a read returns nothing or less than a full buffer.
    std::array<std::uint8_t, kReceiveChunk> buffer;
    for (;;) {
        std::size_t received = 0;
        const std::uint32_t error =
            net::ReceiveSome(m_socket, buffer.data(), buffer.size(), received);
        // The loss is recorded either way. The next call returns it at its start, once the
        // buffered input has been read.
        if (error) {
            m_lostError = error;
            // Data that came before the end is still the caller's.
            return m_inputStart < m_input.size() ? 0 : error;
        }
        if (received == 0)
            break;
        Decode(buffer.data(), received);
        if (received < buffer.size())
            break;
    }
    // Replies queued while decoding go out only after the whole batch has been decoded.
    return SendReplies();
}

std::uint32_t NetworkPort::Decode(const std::uint8_t* bytes, std::size_t count) {
    // Once all input has been read, the buffer is emptied before appending, so it does not keep
    // growing. Otherwise new bytes go after the unread ones.
    if (m_inputStart == m_input.size()) {
        m_input.clear();
        m_inputStart = 0;
    }
    // Telnet decoding puts data bytes into m_input and queues any replies in m_replies.
    if (Telnet())
        m_telnet.Receive(bytes, count, m_input, m_replies);
    else
        m_input.insert(m_input.end(), bytes, bytes + count);
    return 0;
}

// Copies at most count unread bytes and advances m_inputStart. The bytes stay in m_input until
// Decode finds them all read.
std::size_t NetworkPort::TakeInput(std::uint8_t* data, std::size_t count) {
    const std::size_t taken = std::min(count, m_input.size() - m_inputStart);
    std::copy_n(m_input.begin() + static_cast<std::ptrdiff_t>(m_inputStart), taken, data);
    m_inputStart += taken;
    return taken;
}

} // namespace serial::detail
