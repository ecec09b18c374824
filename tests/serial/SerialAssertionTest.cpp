// Caller errors stop the program, naming the expression and Serial/Serial, in every build
// (this suite is normally built with NDEBUG).
#include "PtyPair.h"
#include "Serial/Serial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// expression is the text the dying program must print; overlapped picks the open mode for every
// case not named Open...; call makes the faulty call.
struct AssertionCase {
    const char* name;
    bool overlapped;
    const char* expression;
    std::function<void(CSerial&, const char* path)> call;
};

void PrintTo(const AssertionCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialAssertion : public ::testing::TestWithParam<AssertionCase> {
protected:
    // The threadsafe style runs the death statement in a freshly started process, which stays
    // reliable when an overlapped port has a background thread running.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SerialAssertion, StopsTheProgramNamingTheExpression) {
    const AssertionCase& c = GetParam();
    // The block runs in the child process; if the preliminary open fails it returns without dying,
    // and EXPECT_DEATH then reports a failure.
    EXPECT_DEATH(
        {
            PtyPair pty;
            CSerial port;
            // Operations other than Open run on an open port.
            if (std::string(c.name).rfind("Open", 0) != 0 &&
                port.Open(pty.DevicePath().c_str(), 0, 0, c.overlapped) != 0)
                return;
            c.call(port, pty.DevicePath().c_str());
        },
        ::testing::AllOf(::testing::HasSubstr(c.expression),
                         ::testing::HasSubstr("Serial/Serial")));
}

// The static record outlives the call, and each use resets it to pending, whatever an earlier case
// left in it.
CSerialOverlapped* PendingRecord() {
    static CSerialOverlapped record;
    record.Internal = CSerial::STATUS_PENDING;
    return &record;
}

const AssertionCase kAssertionCases[] = {
    {"OpenWithAnEventButNoPort", false, "m_hevtOverlapped == 0",
     [](CSerial& p, const char* path) {
         // Static so the stray event the port points at stays valid until the program stops.
         static CSerialEvent stray;
         p.m_hevtOverlapped = &stray;
         p.Open(path);
     }},
    {"OpenWithASmallInQueue", false, "dwInQueue >= 16",
     [](CSerial& p, const char* path) { p.Open(path, 8, 16); }},
    {"OpenWithASmallOutQueue", false, "dwOutQueue >= 16",
     [](CSerial& p, const char* path) { p.Open(path, 16, 0); }},
    {"SetFlowControlOutsideTheTable", false, "false",
     [](CSerial& p, const char*) { p.SetFlowControl(static_cast<CSerial::EFlowControl>(3)); }},
    {"SetReadModeOutsideTheTable", false, "false",
     [](CSerial& p, const char*) { p.SetReadMode(static_cast<CSerial::EReadMode>(2)); }},
    {"ReadWithARecordButNoCount", true, "!lpOverlapped || pdwRead",
     [](CSerial& p, const char*) {
         // A record with no count pointer breaks the rule named in the expression.
         CSerialOverlapped record;
         char buffer[1];
         p.Read(buffer, 1, nullptr, &record);
     }},
    {"WriteWithARecordButNoCount", true, "!lpOverlapped || pdwWritten",
     [](CSerial& p, const char*) {
         CSerialOverlapped record;
         p.Write("x", 1, nullptr, &record);
     }},
    {"ReadOnAPendingRecord", true, "!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103)",
     [](CSerial& p, const char*) {
         char buffer[1];
         std::uint32_t n = 0;
         // The record is already pending when the read starts.
         p.Read(buffer, 1, &n, PendingRecord());
     }},
    {"WriteOnAPendingRecord", true, "!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103)",
     [](CSerial& p, const char*) {
         std::uint32_t n = 0;
         p.Write("x", 1, &n, PendingRecord());
     }},
    {"WaitForEventOnAPendingRecord", true,
     "!m_hevtOverlapped || ((lpOverlapped)->Internal != 0x103)",
     [](CSerial& p, const char*) { p.WaitForEvent(PendingRecord()); }},
};

// The test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(CallerErrors, SerialAssertion, ::testing::ValuesIn(kAssertionCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
