// Ports that cannot be used: absent, held by another program, not a terminal at all, gone
// between choosing and opening, or not permitted. ostrum-flash says which with exit code 3; the
// window's run (by COM number) logs "Unable to open selected port..." and nothing more; neither
// waits, and neither writes a byte to what is not a serial port.
#include "FaultCases.h"
#include "FaultsSupport.h"

#include "engine/ConfigurationRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace faults {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCom = 7;
constexpr auto kPromptly = std::chrono::seconds(5);
const std::vector<std::wstring> kUnableToOpen = {L"Configuration download started...",
                                                 L"Unable to open selected port..."};

// Another program that holds a port as a serial program does: exclusive and locked. The child
// makes system calls only, as a child forked beside other threads must.
class PortHolder {
public:
    explicit PortHolder(const std::string& device) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        child = fork();
        if (child == 0) {
            close(release[1]);
            const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
            const char held =
                fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && ioctl(fd, TIOCEXCL) == 0;
            [[maybe_unused]] const ssize_t told = write(ready[1], &held, 1);
            char until;
            [[maybe_unused]] const ssize_t released = read(release[0], &until, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char held = 0;
        holding = read(ready[0], &held, 1) == 1 && held;
        close(ready[0]);
    }
    ~PortHolder() { Release(); }

    bool Holding() const { return holding; }
    void Release() {
        if (child > 0) {
            close(release[1]);
            waitpid(child, nullptr, 0);
            child = -1;
        }
    }

private:
    int release[2] = {-1, -1};
    pid_t child = -1;
    bool holding = false;
};

class BadPort : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("OSTRUM_PORT_DIR", scratch.PortDirectory().c_str(), 1);
        file = scratch.Write("design.bin", Image(kImageSize)).string();
    }
    void TearDown() override { unsetenv("OSTRUM_PORT_DIR"); }

    ProcessResult Program(std::optional<unsigned> user = std::nullopt) const {
        ProcessOptions options;
        options.env = {{"OSTRUM_PORT_DIR", scratch.PortDirectory().string()}};
        options.timeoutSeconds = 20;
        options.runAsUser = user;
        return RunFlash({"--port", "COM" + std::to_string(kCom), "program", file}, options);
    }

    // The port as ostrum-flash names it, then what it says of the port.
    void ExpectRefusedByTheCommandLine(const std::string& saying) const {
        const ProcessResult run = Program();
        ExpectNoCrash(run);
        EXPECT_LT(run.seconds, 5.0);
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"Configuration download started...",
                                                            "Unable to open selected port..."}));
        const std::string line = FailureLine(run);
        EXPECT_NE(line.find("COM7 ("), std::string::npos) << line;
        EXPECT_NE(line.find(saying), std::string::npos) << line;
        EXPECT_NE(line.find("[step: open the port"), std::string::npos) << line;
    }

    // The window's run, which opens COM<n> through the device namespace.
    void ExpectRefusedByTheWindowsRun() const {
        LoggingEngine engine;
        const Clock::time_point start = Clock::now();
        const RunOutcome outcome = RunConfiguration(engine, kCom, WidePath(file));
        EXPECT_LT(Clock::now() - start, kPromptly);
        EXPECT_EQ(outcome.failedStep, RunStep::OpenPort);
        EXPECT_NE(outcome.result, 0u);
        EXPECT_EQ(engine.log, kUnableToOpen);
        EXPECT_FALSE(engine.serial.IsOpen());
    }

    Scratch scratch;
    std::string file;
};

TEST_F(BadPort, AbsentPort) {
    scratch.MapCom(kCom, scratch.Path("ttyGONE"));
    ExpectRefusedByTheCommandLine("is absent");
    ExpectRefusedByTheWindowsRun();
}

TEST_F(BadPort, PortWhoseDeviceWentAwayAfterItWasChosen) {
    // The port is named by a link of its own, as udev's /dev/serial/by-id links name USB
    // devices; unplugging removes the device and its link. (The pseudo-terminal's own number
    // may be taken by the next one opened anywhere.)
    auto board = std::make_unique<sim::VirtualBoard>(BoardFor("nor-16m"));
    const fs::path byId = scratch.Path("usb-Ostrum_V2_bridge-if00");
    fs::create_symlink(board->DevicePath(), byId);
    scratch.MapCom(kCom, byId);
    board.reset(); // unplugged between choosing the port and pressing Program
    fs::remove(byId);
    ExpectRefusedByTheCommandLine("is absent");
    ExpectRefusedByTheWindowsRun();
}

TEST_F(BadPort, PortHeldByAnotherProgramIsBusyUntilItLetsGo) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    scratch.MapCom(kCom, board.DevicePath());
    PortHolder holder(board.DevicePath());
    ASSERT_TRUE(holder.Holding());

    ExpectRefusedByTheCommandLine("is busy");
    ExpectRefusedByTheWindowsRun();
    EXPECT_EQ(board.PacketsServed(), 0u);

    holder.Release();
    LoggingEngine engine;
    EXPECT_TRUE(RunConfiguration(engine, kCom, WidePath(file)).Succeeded());
}

TEST_F(BadPort, RegularFileMappedAsAComPortIsNotWrittenTo) {
    const fs::path notAPort = scratch.Write("notes.txt", {'k', 'e', 'e', 'p'});
    scratch.MapCom(kCom, notAPort);
    ExpectRefusedByTheCommandLine("cannot be used as a serial port");
    ExpectRefusedByTheWindowsRun();
    std::ifstream in(notAPort, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(BadPort, PortThatTheUserMayNotOpen) {
    std::string why;
    const std::optional<unsigned> user = UnprivilegedUser(why);
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can make a terminal that this user may not open";
    }
    if (!user) {
        GTEST_SKIP() << why;
    }
    // A terminal only its owner may open, and no thread beside this one: the child below may
    // run the engine after fork.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    const std::string device = ptsname(master);
    ASSERT_EQ(chmod(device.c_str(), 0600), 0);
    scratch.MapCom(kCom, device);
    fs::permissions(scratch.PortDirectory().parent_path(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);

    const ProcessResult run = Program(user);
    ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    for (const char* words :
         {"not permitted to open COM7", "dialout group", "ostrum-flash setup"}) {
        EXPECT_NE(FailureLine(run).find(words), std::string::npos) << words;
    }

    const passwd* account = getpwuid(*user);
    const gid_t group = account ? account->pw_gid : *user;
    const std::wstring wideFile = WidePath(file);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*user) != 0) {
            _exit(3);
        }
        LoggingEngine engine;
        const RunOutcome outcome = RunConfiguration(engine, kCom, wideFile);
        _exit(outcome.failedStep == RunStep::OpenPort && outcome.result == EACCES &&
                      engine.log == kUnableToOpen
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the window's run did not end with \"Unable to open selected port...\" and EACCES";
    close(master);
}

} // namespace
} // namespace faults
