// The client's side of Telnet with the COM-PORT option (RFC 854, 856 and 2217), as much as a
// serial port needs: binary mode both ways, the COM-PORT commands and their answers, modem and
// line state notifications, and 0xFF (IAC) doubled in the data. It knows no socket: bytes from
// the server go in, data and the replies owed to the server come out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace serial::detail {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// COM-PORT commands, client to server; the server answers each with the command + 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kSetLineStateMask = 10;
inline constexpr std::uint8_t kSetModemStateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;
inline constexpr std::uint8_t kCommandCount = 13;
} // namespace telnet

class TelnetComPort {
public:
    // The client's opening: it will do COM-PORT and binary, and asks the server for binary.
    static std::vector<std::uint8_t> Opening();
    // IAC SB COM-PORT command value... IAC SE, with 0xFF in the value doubled.
    static std::vector<std::uint8_t> Command(std::uint8_t command,
                                             const std::vector<std::uint8_t>& value);
    // Appends data to out with every 0xFF doubled.
    static void Escape(const std::uint8_t* data, std::size_t count,
                       std::vector<std::uint8_t>& out);

    // Takes bytes from the server: data is appended to `data`, what the server is owed in
    // answer to its negotiation to `replies`; answers and notifications are kept below.
    void Receive(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& replies);

    bool SawTelnet() const { return m_sawTelnet; }
    bool SawPlainData() const { return m_sawPlainDataFirst; }
    bool ServerTakesComPort() const { return m_comPortAgreed; }
    bool ServerRefusedComPort() const { return m_comPortRefused; }

    // The server's latest answer to a command (its value bytes); Forget before sending the
    // command makes the next answer the one to it.
    void Forget(std::uint8_t command) { m_answers[command].reset(); }
    const std::optional<std::vector<std::uint8_t>>& Answer(std::uint8_t command) const {
        return m_answers[command];
    }
    // The modem lines as last notified (the MS_ bits share their values); 0 before any.
    std::uint8_t ModemState() const { return m_modemState; }
    bool ModemStateKnown() const { return m_modemStateKnown; }
    // Line state bits notified since the last call (break 0x10, framing 0x08, parity 0x04,
    // overrun 0x02), gathered separately for the line-error query and for the event wait.
    std::uint8_t TakeLineErrors();
    std::uint8_t TakeLineEvents();

private:
    enum class State { Data, Iac, Option, Subnegotiation, SubnegotiationIac };

    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies);
    void Subnegotiation();

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub;
    bool m_sawTelnet = false;
    bool m_sawPlainDataFirst = false;
    bool m_comPortAgreed = false;
    bool m_comPortRefused = false;
    std::array<bool, 256> m_weDo{};   // options this side has agreed to do
    std::array<bool, 256> m_theyDo{}; // options the server does, as agreed
    std::array<std::optional<std::vector<std::uint8_t>>, telnet::kCommandCount> m_answers;
    std::uint8_t m_modemState = 0;
    bool m_modemStateKnown = false;
    std::uint8_t m_lineErrors = 0;
    std::uint8_t m_lineEvents = 0;
};

} // namespace serial::detail
