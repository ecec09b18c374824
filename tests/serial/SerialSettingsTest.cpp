// Line format, handshaking, event character and the line queries of an open port.
#include "PtyPair.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

// Opens the pseudo-terminal's device end before each test; if Open fails, the ASSERT in SetUp
// stops the test before its body runs.
class SerialSettings : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, port.Open(pty.DevicePath().c_str())); }

    // Declared before port, so the port is destroyed first and the pseudo-terminal outlives it.
    PtyPair pty;
    CSerial port;
};

// Held as int and narrowed to uint8_t only when passed to SetLineFormat.
struct LineFormat {
    std::uint32_t baud;
    int dataBits;
    int parity;
    int stopBits;
};

// Gives names such as "19200_8_0_0", made only of digits and underscores, used for both printing
// and instance names.
std::string FormatName(const LineFormat& f) {
    return std::to_string(f.baud) + "_" + std::to_string(f.dataBits) + "_" +
           std::to_string(f.parity) + "_" + std::to_string(f.stopBits);
}

// Found by argument-dependent lookup, so gtest prints a format in failure messages by this name
// rather than as raw bytes.
void PrintTo(const LineFormat& f, std::ostream* os) {
    *os << FormatName(f);
}

// ---- Formats a pseudo-terminal holds (eight bits without parity) --------------------------

class SerialLineFormat : public SerialSettings, public ::testing::WithParamInterface<LineFormat> {};

// Each accepted format must read back unchanged through all four getters.
TEST_P(SerialLineFormat, ComesBackFromTheQueries) {
    const LineFormat f = GetParam();
    ASSERT_EQ(0u, port.SetLineFormat(f.baud, static_cast<std::uint8_t>(f.dataBits),
                                     static_cast<std::uint8_t>(f.parity),
                                     static_cast<std::uint8_t>(f.stopBits)));
    EXPECT_EQ(f.baud, port.GetBaudRate());
    EXPECT_EQ(f.dataBits, port.GetDataBits());
    EXPECT_EQ(f.parity, port.GetParity());
    EXPECT_EQ(f.stopBits, port.GetStopBits());
    // Checked after the getters, so none of the queries may leave an error behind either.
    EXPECT_EQ(0u, port.m_dwLastError);
}

// The baud rates run from 300 to 4000000. All use eight data bits without parity, and stop bits 0
// or 2 with eight bits.
INSTANTIATE_TEST_SUITE_P(Formats, SerialLineFormat,
                         ::testing::Values(LineFormat{19200, 8, 0, 0}, LineFormat{9600, 8, 0, 2},
                                           LineFormat{115200, 8, 0, 0}, LineFormat{300, 8, 0, 2},
                                           LineFormat{4000000, 8, 0, 0}),
                         [](const auto& info) { return FormatName(info.param); });

// ---- Formats refused: by the class's mapping, or by a device that cannot hold them --------

class SerialLineFormatRefused : public SerialSettings,
                                public ::testing::WithParamInterface<LineFormat> {};

TEST_P(SerialLineFormatRefused, FailsAndKeepsTheFormatThatWasSet) {
    // A known good format is set first, so each refusal can be shown to leave 19200, 8, 0, 0 in
    // place.
    ASSERT_EQ(0u, port.SetLineFormat(19200, 8, 0, 0));
    const LineFormat f = GetParam();
    EXPECT_EQ(std::uint32_t{EINVAL},
              port.SetLineFormat(f.baud, static_cast<std::uint8_t>(f.dataBits),
                                 static_cast<std::uint8_t>(f.parity),
                                 static_cast<std::uint8_t>(f.stopBits)));
    // The refusal is reported as EINVAL in both the return value and m_dwLastError.
    EXPECT_EQ(std::uint32_t{EINVAL}, port.m_dwLastError);
    EXPECT_EQ(19200u, port.GetBaudRate());
    EXPECT_EQ(8, port.GetDataBits());
    EXPECT_EQ(0, port.GetParity());
    EXPECT_EQ(0, port.GetStopBits());
}

// Data bits 9 and 4, parity 5 and stop bits 3 lie outside the accepted values.
INSTANTIATE_TEST_SUITE_P(
    Formats, SerialLineFormatRefused,
    ::testing::Values(LineFormat{19201, 8, 0, 0}, // no such rate
                      LineFormat{0, 8, 0, 0},     // 0 would hang the line up
                      LineFormat{19200, 9, 0, 0}, LineFormat{19200, 4, 0, 0},
                      LineFormat{19200, 8, 5, 0}, LineFormat{19200, 8, 0, 3},
                      LineFormat{19200, 8, 0, 1}, // one and a half go with five bits only
                      LineFormat{19200, 5, 0, 2}, // two never do
                      // A pseudo-terminal is eight bits without parity whatever is asked.
                      LineFormat{19200, 8, 2, 0}, LineFormat{19200, 8, 3, 0},
                      LineFormat{19200, 7, 0, 0}),
    [](const auto& info) { return FormatName(info.param); });

// ---- Handshaking ----------------------------------------------------------------------------

TEST_F(SerialSettings, FlowControlComesBackFromGetFlowControlWhateverCameBefore) {
    // A pseudo-terminal has no DTR or RTS to drive: that is no failure of the handshake setting.
    for (CSerial::EFlowControl mode :
         {CSerial::FlowHardware, CSerial::FlowSoftware, CSerial::FlowNone, CSerial::FlowSoftware,
          CSerial::FlowHardware, CSerial::FlowNone}) {
        // Each call must succeed whatever mode came before and read back as the enum's int value,
        // with no error left.
        EXPECT_EQ(0u, port.SetFlowControl(mode));
        EXPECT_EQ(static_cast<int>(mode), port.GetFlowControl());
        EXPECT_EQ(0u, port.m_dwLastError);
    }
}

// Checks both directions: a flow-control change keeps 9600 and two stop bits, and a line-format
// change keeps FlowSoftware.
TEST_F(SerialSettings, FlowControlLeavesTheLineFormatAlone) {
    ASSERT_EQ(0u, port.SetLineFormat(9600, 8, 0, 2));
    ASSERT_EQ(0u, port.SetFlowControl(CSerial::FlowSoftware));
    EXPECT_EQ(9600u, port.GetBaudRate());
    EXPECT_EQ(2, port.GetStopBits());
    ASSERT_EQ(0u, port.SetLineFormat(19200, 8, 0, 0));
    EXPECT_EQ(CSerial::FlowSoftware, port.GetFlowControl());
}

// ---- Event character ------------------------------------------------------------------------

TEST_F(SerialSettings, EventCharacterAddsRxflagToTheMaskOnlyWhenAsked) {
    // A freshly opened port has no event character.
    EXPECT_EQ(0, port.GetEventChar());
    EXPECT_EQ(0u, port.SetEventChar('\n', true));
    EXPECT_EQ('\n', port.GetEventChar());
    // With the flag set, EV_RXFLAG is ORed onto the mask that the port holds after Open, which the
    // test expects to be 0x00C1.
    EXPECT_EQ(0x00C1u | CSerial::EV_RXFLAG, port.GetEventMask());

    // The mask is reduced to EV_RXCHAR, so the second call can show that false stores the
    // character without touching the mask.
    ASSERT_EQ(0u, port.SetEventMask(CSerial::EV_RXCHAR));
    EXPECT_EQ(0u, port.SetEventChar('x', false));
    EXPECT_EQ('x', port.GetEventChar());
    EXPECT_EQ(CSerial::EV_RXCHAR, port.GetEventMask());
}

// ---- Line queries on a device without modem lines or error counts ---------------------------

struct ModemQuery {
    const char* name;
    // Wraps the getter under test, so one parameterised test covers all four modem-line queries.
    std::function<bool(CSerial&)> query;
};

void PrintTo(const ModemQuery& q, std::ostream* os) {
    *os << q.name;
}

class SerialModemLines : public SerialSettings, public ::testing::WithParamInterface<ModemQuery> {};

TEST_P(SerialModemLines, FailWithTheDevicesRefusal) {
    // A pseudo-terminal refuses modem-line queries: each getter reports false and leaves ENOTTY as
    // the last error.
    EXPECT_FALSE(GetParam().query(port));
    EXPECT_EQ(std::uint32_t{ENOTTY}, port.m_dwLastError);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, SerialModemLines,
    ::testing::Values(ModemQuery{"Cts", [](CSerial& p) { return p.IsCtsOn(); }},
                      ModemQuery{"Dsr", [](CSerial& p) { return p.IsDsrOn(); }},
                      ModemQuery{"Ring", [](CSerial& p) { return p.IsRingOn(); }},
                      ModemQuery{"Rlsd", [](CSerial& p) { return p.IsRlsdOn(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialSettings, LineErrorsFailWhereTheDriverCountsNone) {
    // A count of 0 alone does not mean "no errors"; the nonzero last error is what tells the
    // caller the count could not be read.
    EXPECT_EQ(0u, port.GetLineErrors());
    EXPECT_NE(0u, port.m_dwLastError);
}

TEST_F(SerialSettings, SendBreakSucceedsAndTheLineStaysUsable) {
    // The far end's first five bytes must be "after", so the break put no stray bytes on the line
    // ahead of them.
    EXPECT_EQ(0u, port.SendBreak());
    EXPECT_EQ(0u, port.WriteString("after"));
    EXPECT_EQ("after", pty.Receive(5));
}

} // namespace
