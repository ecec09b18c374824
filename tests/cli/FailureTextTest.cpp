// Failure texts name the cause by where the code came from: the engine's 2, 13 and 31 and the
// serial port class's own numbers are never explained as the system's errors of the same
// number, nor the reverse.
#include "FailureText.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct CauseCase {
    const char* name;
    ResultCause cause;
    const char* says;
};
void PrintTo(const CauseCase& c, std::ostream* out) {
    *out << c.name;
}

class BoardFailureText : public ::testing::TestWithParam<CauseCase> {};

TEST_P(BoardFailureText, NamesTheCauseOfItsSource) {
    const Failure failure = BoardFailure("read the flash", GetParam().cause);
    EXPECT_NE(failure.reason.find(GetParam().says), std::string::npos) << failure.reason;
    EXPECT_EQ(failure.resultCode, GetParam().cause.code);
}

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

TEST(PortFailureText, TheSerialClassesAlreadyOpenIsNotASystemError) {
    const Failure failure =
        PortFailure("open the port", "COM3", "/dev/null", {ResultSource::SerialPort, 1247});
    EXPECT_NE(failure.reason.find("already open"), std::string::npos) << failure.reason;
}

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
