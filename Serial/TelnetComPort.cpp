// Telnet with the COM-PORT option, the client's side.
#include "Serial/TelnetComPort.h"

namespace serial::detail {

using namespace telnet;

namespace {

// The line state bits worth reporting: break, framing, parity and overrun errors.
constexpr std::uint8_t kLineErrorBits = 0x1E;

// What this side agrees to do when asked, and what it lets the server do.
bool WeMayDo(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// COM-PORT is absent here, so a server's WILL COM-PORT is answered DONT by Negotiate, while this
// side itself may do COM-PORT.
bool TheyMayDo(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

void Append(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
}

} // namespace

// These are sent unprompted, which is why Negotiate sends nothing back when the server's DO
// COM-PORT, DO BINARY or WILL BINARY arrives in answer. m_weDo and m_theyDo are not set here; the
// answers set them.
std::vector<std::uint8_t> TelnetComPort::Opening() {
    return {kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary};
}

std::vector<std::uint8_t> TelnetComPort::Command(std::uint8_t command,
                                                 const std::vector<std::uint8_t>& value) {
    // Example: command 1 with value {0xFF} gives FF FA 2C 01 FF FF FF F0.
    std::vector<std::uint8_t> out{kIac, kSb, kComPort, command};
    Escape(value.data(), value.size(), out);
    out.insert(out.end(), {kIac, kSe});
    return out;
}

void TelnetComPort::Escape(const std::uint8_t* data, std::size_t count,
                           std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac)
            out.push_back(kIac);
    }
}

// m_state and m_sub persist between calls, so a sequence split across two reads resumes where it
// stopped. For example, IAC at the end of one buffer and WILL at the start of the next is still
// read as a negotiation.
void TelnetComPort::Receive(const std::uint8_t* bytes, std::size_t count,
                            std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& replies) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (m_state) {
        case State::Data:
            if (byte == kIac) {
                m_state = State::Iac;
                m_sawTelnet = true;
            } else {
                // Set only by a data byte that comes before the first IAC ever seen; once set, it
                // stays set.
                m_sawPlainDataFirst = m_sawPlainDataFirst || !m_sawTelnet;
                data.push_back(byte);
            }
            break;
        case State::Iac:
            if (byte == kIac) {
                data.push_back(kIac);
                m_state = State::Data;
            } else if (byte >= kWill && byte <= kDont) {
                m_verb = byte;
                m_state = State::Option;
            } else if (byte == kSb) {
                m_sub.clear();
                m_state = State::Subnegotiation;
            } else {
                m_state = State::Data; // NOP, go-ahead and the like: nothing to do
            }
            break;
        case State::Option:
            Negotiate(m_verb, byte, replies);
            m_state = State::Data;
            break;
        case State::Subnegotiation:
            if (byte == kIac)
                m_state = State::SubnegotiationIac;
            else
                m_sub.push_back(byte);
            break;
        case State::SubnegotiationIac:
            // Any byte after IAC other than SE is kept with the IAC dropped.
            if (byte == kSe) {
                Subnegotiation();
                m_state = State::Data;
            } else {
                m_sub.push_back(byte); // IAC IAC: one 0xFF
                m_state = State::Subnegotiation;
            }
            break;
        }
    }
}

// Each answer is given once, when the agreed state changes, so two sides never loop.
void TelnetComPort::Negotiate(std::uint8_t verb, std::uint8_t option,
                              std::vector<std::uint8_t>& replies) {
    const bool weOpened = option == kComPort || option == kBinary; // in Opening()
    switch (verb) {
    case kDo:
        // A refused option is answered WONT on every DO, repeated or not.
        if (!WeMayDo(option)) {
            Append(replies, kWont, option);
        } else if (!m_weDo[option]) {
            m_weDo[option] = true;
            if (!weOpened)
                Append(replies, kWill, option);
        }
        if (option == kComPort && WeMayDo(option))
            m_comPortAgreed = true;
        break;
    case kDont:
        // A WONT is owed only if this side was doing the option and had not announced it in
        // Opening.
        if (m_weDo[option] && !weOpened)
            Append(replies, kWont, option);
        m_weDo[option] = false;
        if (option == kComPort) {
            m_comPortAgreed = false;
            m_comPortRefused = true;
        }
        break;
    case kWill:
        // Any option outside TheyMayDo, COM-PORT included, is answered DONT.
        if (!TheyMayDo(option)) {
            Append(replies, kDont, option);
        } else if (!m_theyDo[option]) {
            m_theyDo[option] = true;
            if (option != kBinary)
                Append(replies, kDo, option);
        }
        break;
    case kWont:
        if (m_theyDo[option] && option != kBinary)
            Append(replies, kDont, option);
        m_theyDo[option] = false;
        break;
    }
}

void TelnetComPort::Subnegotiation() {
    // m_sub holds the option, then the command, then its value. Only server answers (command +
    // 100) are taken; for example, 101 becomes command 1. Client-side numbers below 100, and
    // results of 13 or more, are dropped.
    if (m_sub.size() < 2 || m_sub[0] != kComPort || m_sub[1] < kServerOffset)
        return;
    const std::uint8_t command = m_sub[1] - kServerOffset;
    if (command >= kCommandCount)
        return;
    std::vector<std::uint8_t> value(m_sub.begin() + 2, m_sub.end());
    if (command == kNotifyModemState && !value.empty()) {
        m_modemState = value[0] & 0xF0; // the lines, not their changes
        m_modemStateKnown = true;
    }
    if (command == kNotifyLineState && !value.empty()) {
        // Both accumulators gather the same bits, so the line-error query and the event wait each
        // see every notification once.
        m_lineErrors |= value[0] & kLineErrorBits;
        m_lineEvents |= value[0] & kLineErrorBits;
    }
    // Every accepted command's value replaces the previous answer, notifications included.
    m_answers[command] = std::move(value);
}

std::uint8_t TelnetComPort::TakeLineErrors() {
    // Taking clears the bits, so a second call returns 0 unless a notification arrived in between.
    const std::uint8_t bits = m_lineErrors;
    m_lineErrors = 0;
    return bits;
}

std::uint8_t TelnetComPort::TakeLineEvents() {
    const std::uint8_t bits = m_lineEvents;
    m_lineEvents = 0;
    return bits;
}

} // namespace serial::detail
