// Failure texts name the cause by where the code came from: the engine's 2, 13 and 31 and the
// serial port class's own numbers are never explained as the system's errors of the same
// number, nor the reverse.
#include "output/FailureText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// A cause, given as source and code, plus a fragment that its failure text must contain.
struct CauseCase {
    const char* name;
    ResultCause cause;
    const char* says;
};
// Lets gtest print a failing case by its name instead of by its bytes.
void PrintTo(const CauseCase& c, std::ostream* out) {
    *out << c.name;
}

class BoardFailureText : public ::testing::TestWithParam<CauseCase> {};

// resultCode must be the cause's code unchanged, whatever the source.
TEST_P(BoardFailureText, NamesTheCauseOfItsSource) {
    const Failure failure = BoardFailure("read the flash", GetParam().cause);
    EXPECT_NE(failure.reason.find(GetParam().says), std::string::npos) << failure.reason;
    EXPECT_EQ(failure.resultCode, GetParam().cause.code);
}

// On Linux, ENOENT, EACCES, EMLINK and ENXIO are 2, 13, 31 and 6. Each engine or serial-port code
// therefore sits beside the system error of the same number, and the two texts must differ.
INSTANTIATE_TEST_SUITE_P(
    Sources, BoardFailureText,
    ::testing::Values(
        CauseCase{"EnginePortNotOpen", {ResultSource::Engine, 2}, "the port was not open"},
        CauseCase{"SystemEnoent", {ResultSource::System, ENOENT}, "No such file or directory"},
        CauseCase{"EngineUnsupported", {ResultSource::Engine, 13}, "not supported"},
        CauseCase{"SystemEacces", {ResultSource::System, EACCES}, "Permission denied"},
        CauseCase{"EngineBadResponse", {ResultSource::Engine, 31}, "answered wrongly"},
        CauseCase{"SystemEmlink", {ResultSource::System, EMLINK}, "serial port failed"},
        CauseCase{"SerialClosedPort", {ResultSource::SerialPort, 6}, "port was closed"},
        CauseCase{"SystemEnxio", {ResultSource::System, ENXIO}, "hung up"},
        CauseCase{"SerialTimeout", {ResultSource::SerialPort, 1460}, "did not answer in time"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad answer the link recorded: late or cut short told apart from wrong, and the advice by how
// well the link had worked before it and by the port: a board here, or behind a server.
struct AnswerCase {
    // The expected texts show the first four numbers as bytes received, bytes expected,
    // milliseconds waited and good answers before. For example, 0, 5, 31, 29183 yield "no byte of
    // its 5-byte answer came within 31 ms" and "after 29,183 good answers".
    const char* name;
    AnswerRecord answer;
    std::vector<std::string> says;
    const char* neverSays;
    std::string port = "/dev/ttyACM0";
};
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class BadAnswerText : public ::testing::TestWithParam<AnswerCase> {};

// Every fragment in says must appear and neverSays must not, and the result code stays 31.
TEST_P(BadAnswerText, SaysWhatCameAndAdviceThatFitsTheMoment) {
    const ResultCause cause{ResultSource::Engine, 31, GetParam().answer};
    const Failure failure = BoardFailure("program the flash", cause, GetParam().port);
    for (const std::string& text : GetParam().says) {
        EXPECT_NE(failure.reason.find(text), std::string::npos) << failure.reason;
    }
    EXPECT_EQ(failure.reason.find(GetParam().neverSays), std::string::npos) << failure.reason;
    EXPECT_EQ(failure.resultCode, 31u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerText,
    ::testing::Values(
        AnswerCase{"LateAfterThousandsOfGoodAnswers",
                   {0, 5, 31, 29183},
                   {"did not answer in time: no byte of its 5-byte answer came within 31 ms",
                    "after 29,183 good answers",
                    "run the command again"},
                   "this port is the Ostrum V2 board's bridge"},
        AnswerCase{"CutShortAtTheStart",
                   {2, 38, 40, 3},
                   {"late or cut short: 2 of 38 bytes within 40 ms",
                    "check that this port is the Ostrum V2 board's bridge"},
                   "good answers"},
        AnswerCase{"WrongAtTheStart",
                   {5, 5, 1, 0},
                   {"answered wrongly", "check that this port is the Ostrum V2 board's bridge"},
                   "late or cut short"},
        AnswerCase{"WrongAfterManyGoodAnswers",
                   {5, 5, 1, 5000},
                   {"answered wrongly", "after 5,000 good answers"},
                   "late or cut short"},
        AnswerCase{"LateBehindAServer",
                   {0, 5, 81, 29183},
                   {"after 29,183 good answers",
                    "so a loaded machine or network, or the server at rack-pi:7000 or the board "
                    "behind it, is likelier than a wrong port"},
                   "loose cable",
                   "rfc2217://rack-pi:7000"},
        AnswerCase{"WrongAtTheStartBehindAServer",
                   {5, 5, 1, 0, {0x00, 0x00, 0x00}},
                   {"answered wrongly", "check that the server at [::1]:7000 is the Ostrum V2"},
                   "this port",
                   "socket://[::1]:7000"},
        AnswerCase{"TelnetNegotiationOnARawSocket",
                   {5, 5, 1, 0, {0xFF, 0xFD, 0x2C}},
                   {"the server at rack-pi:7000 speaks Telnet with the COM-PORT option (RFC "
                    "2217)",
                    "use rfc2217://rack-pi:7000"},
                   "answered wrongly",
                   "socket://rack-pi:7000"},
        AnswerCase{"TelnetBytesOnALocalPortAreJustWrong",
                   {5, 5, 1, 0, {0xFF, 0xFD, 0x2C}},
                   {"answered wrongly"},
                   "Telnet"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure of no result code says no "result 0".
TEST(FailureLineText, GivesTheResultCodeOnlyWhenThereIsOne) {
    // With no result code the bracket holds only the step, and code 31 adds ", result 31". An
    // empty step drops the bracket entirely.
    EXPECT_EQ(FailureLine("info", UsageFailure("choose the board", "several ports")),
              "ostrum-flash: info failed: several ports [step: choose the board]");
    EXPECT_EQ(FailureLine("info", Failure{ExitCode::BoardOrFlash, "open the port", 31, "bad"}),
              "ostrum-flash: info failed: bad [step: open the port, result 31]");
    EXPECT_EQ(FailureLine("info", UsageFailure("", "alone")), "ostrum-flash: info failed: alone");
}

// SerialPort code 1247 must read as the serial class's "already open", not as a system errno.
TEST(PortFailureText, TheSerialClassesAlreadyOpenIsNotASystemError) {
    const Failure failure =
        PortFailure("open the port", "COM3", "/dev/null", {ResultSource::SerialPort, 1247});
    EXPECT_NE(failure.reason.find("already open"), std::string::npos) << failure.reason;
}

// Identity 0x173412 is printed low byte first as 12 34 17. The listed chips show their identity
// bytes in the same order.
TEST(UnsupportedChipText, ListsTheSupportedChipsFromTheTable) {
    FlashIdentification identification;
    identification.identity = 0x173412;
    const Failure failure = UnsupportedChipFailure("identify", identification);
    EXPECT_NE(failure.reason.find("supported four: its identity bytes are 12 34 17"),
              std::string::npos)
        << failure.reason;
    EXPECT_NE(failure.reason.find("M45PE10 (20 40 11), AT45DB021 (1F 23 00)"), std::string::npos);
}

}  // namespace
