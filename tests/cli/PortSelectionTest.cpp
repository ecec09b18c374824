// Which port ostrum-flash talks to: the one named, or the only board present; and what it says
// when a port cannot be had.
#include "CliTestSupport.h"
#include "VirtualBoard.h"

#include "Serial/Serial.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

namespace {

// Any /sys/class/tty entry whose name begins with ttyACM counts. An unreadable directory gives an
// empty iteration through the error_code, so the result is false and nothing is thrown.
bool CdcAcmDevicePresent() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
        if (entry.path().filename().string().rfind("ttyACM", 0) == 0) {
            return true;
        }
    }
    return false;
}

using PortSelection = CliTest;

TEST_F(PortSelection, AbsentPortIsExitThree) {
    // A device path with nothing behind it is exit 3, not a usage error.
    const FlashRun run = Flash({"--port", "/dev/ttyACM77", "info"});
    EXPECT_EQ(run.exitCode, 3);
    ExpectFailureLine(run, {"/dev/ttyACM77 is absent", "open the port"});
}

TEST_F(PortSelection, BusyPortIsExitThreeAndNamesTheCause) {
    sim::VirtualBoard board;
    CSerial holder;
    // This process holds the virtual board's port open, so the message must name this test binary
    // and its own pid.
    ASSERT_EQ(holder.Open(board.DevicePath().c_str()), 0u);
    // Maps COM4 to the pseudo-terminal so that the bare number 4 selects it.
    Register(4, board.DevicePath());

    const FlashRun run = Flash({"--port", "4", "info"});

    EXPECT_EQ(run.exitCode, 3);
    ExpectFailureLine(run, {"COM4 (" + board.DevicePath() + ") is busy: cli_tests (pid " +
                            std::to_string(getpid()) + ") holds it open"});
    EXPECT_EQ(board.PacketsServed(), 0u);
}

TEST_F(PortSelection, APortThatModemManagerHoldsPointsAtTheUdevRule) {
    sim::VirtualBoard board;
    Register(4, board.DevicePath());
    // A process under ModemManager's name holds the port, as ModemManager does for a few
    // seconds after a CDC-ACM device appears.
    int ready[2];
    // The child writes to the pipe only once it holds the port. Closing the parent's write end
    // makes read return 0 if the child exits early, so holding is false.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // Sets this process's name, which the expected message reports as the holder.
        prctl(PR_SET_NAME, "ModemManager");
        const int fd = open(board.DevicePath().c_str(), O_RDWR | O_NOCTTY);
        // Any failed step exits with 1 without writing, so the parent never waits on a child that
        // does not hold the port.
        const bool held = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 && flock(fd, LOCK_EX) == 0;
        if (!held || write(ready[1], "x", 1) != 1) {
            _exit(1);
        }
        // Keeps the port held until the parent sends SIGKILL.
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    const bool holding = read(ready[0], &byte, 1) == 1;
    close(ready[0]);

    // The child is killed and reaped before the assertion, so a failed assertion cannot leave it
    // running.
    const FlashRun run = holding ? Flash({"--port", "4", "info"}) : FlashRun{};
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    ASSERT_TRUE(holding);
    EXPECT_EQ(run.exitCode, 3);
    ExpectFailureLine(run, {"COM4 (" + board.DevicePath() + ") is busy: ModemManager (pid " +
                                std::to_string(holder) + ") holds it open",
                            "udev rule that `ostrum-flash setup` makes"});
    EXPECT_EQ(board.PacketsServed(), 0u);
}

TEST_F(PortSelection, PortsListsARegisteredName) {
    sim::VirtualBoard board;
    Register(7, board.DevicePath());
    // COM8 names a path with no device, so no line may list it.
    Register(8, "/dev/ttyACM77"); // names nothing present: not listed

    const FlashRun run = Flash({"ports"});
    EXPECT_EQ(run.exitCode, 0);
    bool listed = false;
    for (const std::string& line : Lines(run.out)) {
        // The trailing space stops a name such as COM80 from matching.
        EXPECT_EQ(line.rfind("COM8 ", 0), std::string::npos) << line;
        if (line.rfind("COM7 ", 0) == 0) {
            listed = true;
            EXPECT_NE(line.find(board.DevicePath()), std::string::npos) << line;
            EXPECT_NE(line.find("pseudo-terminal, registered"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(listed) << run.out;

    const nlohmann::json summary = nlohmann::json::parse(Flash({"--json", "ports"}).out);
    const auto& ports = summary["ports"];
    const auto com7 = std::find_if(ports.begin(), ports.end(),
                                   [](const auto& port) { return port["name"] == "COM7"; });
    ASSERT_NE(com7, ports.end());
    EXPECT_EQ((*com7)["registered"], true);
    EXPECT_EQ((*com7)["device"], board.DevicePath());
    EXPECT_EQ(board.PacketsServed(), 0u) << "listing sends nothing";
}

class AutomaticPort : public CliTest {
protected:
    void SetUp() override {
        // A real CDC-ACM device would be one more board for automatic selection and would change
        // each result, so these tests are skipped.
        if (CdcAcmDevicePresent()) {
            GTEST_SKIP() << "a CDC-ACM device is present on this machine";
        }
        CliTest::SetUp();
    }
};

TEST_F(AutomaticPort, TheOnlyRegisteredBoardIsUsedAndNamed) {
    sim::VirtualBoard board;
    Register(9, board.DevicePath());
    // No --port: the one registered board must be chosen and named on stderr.
    const FlashRun run = Flash({"program", WriteScratch("design.bin", Image(2000))});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("using COM9 (" + board.DevicePath() + ")"), std::string::npos)
        << run.err;
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

TEST_F(AutomaticPort, NoBoardIsExitThree) {
    const FlashRun run = Flash({"info"});
    EXPECT_EQ(run.exitCode, 3);
    ExpectFailureLine(run, {"no board found", "--port"});
}

TEST_F(AutomaticPort, SeveralBoardsAreListedAndNoneIsTouched) {
    sim::VirtualBoard first;
    sim::VirtualBoard second;
    Register(2, first.DevicePath());
    Register(3, second.DevicePath());
    const FlashRun run = Flash({"info"});
    // Several candidates is exit 2, not the exit 3 of no board at all.
    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureLine(run, {"COM2 (" + first.DevicePath() + ")",
                            "COM3 (" + second.DevicePath() + ")", "choose one with --port"});
    EXPECT_EQ(first.PacketsServed() + second.PacketsServed(), 0u);
}

TEST_F(AutomaticPort, ARegistrationOlderThanItsTerminalIsNotABoard) {
    // A registration left behind by a board that has gone, naming a terminal number that has
    // since been handed to someone else.
    sim::VirtualBoard board;
    Register(5, board.DevicePath());
    const std::string entry = (portDirectory / "COM5").string();
    // Both times are set to 1,000,000,000 seconds after the epoch, far older than the terminal
    // just created. AT_SYMLINK_NOFOLLOW changes the entry's own times if it is a link.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, entry.c_str(), past, AT_SYMLINK_NOFOLLOW), 0);

    const FlashRun run = Flash({"info"});

    // With its only registration ignored as stale, no board is found, and the terminal gets no
    // traffic.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(board.PacketsServed(), 0u);
}

} // namespace
