// Ports that cannot be used, as ostrum-flash answers them: absent, held by another program, not
// a terminal at all, or not permitted. Each ends with exit code 3, the run's two log lines and a
// failure line that names the port and says what is wrong with it, promptly, and without a byte
// written to what is not a serial port. The serial class's own answers are its tests'
// (tests/serial/SerialOpenTest); the window's run ending at "Unable to open selected port..." is
// the window's (tests/app/ProgramTest).
#include "Accounts.h"
#include "Boards.h"
#include "FlashProgram.h"
#include "Images.h"
#include "Scratch.h"

#include "sim/VirtualBoard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace faults {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

constexpr int kCom = 7;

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
    ~PortHolder() {
        if (child > 0) {
            close(release[1]);
            waitpid(child, nullptr, 0);
        }
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool Holding() const { return holding; }

private:
    int release[2] = {-1, -1};
    pid_t child = -1;
    bool holding = false;
};

// What a case puts behind COM<kCom>: kept alive during the run, then checked.
struct Plugged {
    std::shared_ptr<void> keep;
    std::function<void()> checkAfterwards = [] {};
};

struct PortCase {
    const char* name;
    std::function<Plugged(const Scratch&)> plug;
    std::vector<std::string> saying; // what the failure line says of the port
    bool asAnotherUser = false;
};

void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.name;
}

// A board behind the port, held by another program.
Plugged BusyBoard(const Scratch& scratch) {
    struct Held {
        sim::VirtualBoard board{BoardFor("nor-16m")};
        std::unique_ptr<PortHolder> holder; // let go before the board goes
    };
    auto held = std::make_shared<Held>();
    scratch.MapCom(kCom, held->board.DevicePath());
    held->holder = std::make_unique<PortHolder>(held->board.DevicePath());
    EXPECT_TRUE(held->holder->Holding());
    return {held, [held] { EXPECT_EQ(held->board.PacketsServed(), 0u); }};
}

// A terminal of root's that an ordinary user may not open: root's alone, or its group's too
// (the dialout group, as a CDC-ACM device is on Debian).
Plugged RootsTerminal(const Scratch& scratch, const char* groupName, mode_t mode) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    const std::string device = ptsname(master);
    const group* owners = getgrnam(groupName);
    EXPECT_NE(owners, nullptr) << "no group " << groupName;
    EXPECT_EQ(chown(device.c_str(), 0, owners ? owners->gr_gid : 0), 0);
    EXPECT_EQ(chmod(device.c_str(), mode), 0);
    scratch.MapCom(kCom, device);
    // Everyone may read the port directory: only the terminal is closed to them.
    fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    return {std::shared_ptr<void>(nullptr, [master](void*) { close(master); })};
}

class BadPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(BadPort, IsNamedWithWhatIsWrongAndExitThree) {
    const PortCase& c = GetParam();
    ChildOptions options;
    options.timeoutSeconds = 20;
    if (c.asAnotherUser) {
        std::string why;
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root can make a terminal that another user may not open";
        }
        options.runAsUser = UnprivilegedUser(why);
        if (!options.runAsUser) {
            GTEST_SKIP() << why;
        }
    }
    Scratch scratch;
    options.env = {{"OSTRUM_PORT_DIR", scratch.PortDirectory().string()}};
    const std::string file = scratch.Write("design.bin", Image(1300)).string();
    const Plugged plugged = c.plug(scratch);

    const FlashRun run =
        RunFlash({"--port", "COM" + std::to_string(kCom), "program", file}, options);

    ExpectNoCrash(run);
    EXPECT_LT(run.seconds, 5.0);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"Configuration download started...",
                                                        "Unable to open selected port..."}));
    std::vector<std::string> said = c.saying;
    said.insert(said.end(), {"COM7", "[step: open the port"});
    ExpectFailureLine(run, said);
    plugged.checkAfterwards();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, BadPort,
    ::testing::Values(
        // Also a port unplugged after it was chosen: its by-id link goes with the device.
        PortCase{"Absent",
                 [](const Scratch& s) {
                     s.MapCom(kCom, s.Path("usb-Ostrum_V2_bridge-if00"));
                     return Plugged{};
                 },
                 {"is absent"}},
        PortCase{"HeldByAnotherProgram", BusyBoard, {"is busy"}},
        PortCase{"RegularFile",
                 [](const Scratch& s) {
                     const fs::path notAPort = s.Write("notes.txt", {'k', 'e', 'e', 'p'});
                     s.MapCom(kCom, notAPort);
                     return Plugged{nullptr, [notAPort] {
                                        EXPECT_EQ(Scratch::Read(notAPort),
                                                  (Bytes{'k', 'e', 'e', 'p'}));
                                    }};
                 },
                 {"cannot be used as a serial port"}},
        // The words follow the device's owner, group and mode.
        PortCase{"NotPermitted",
                 [](const Scratch& s) { return RootsTerminal(s, "root", 0600); },
                 {"not permitted to open COM7",
                  "it belongs to root and the root group (crw-------), and only root may use it",
                  "ostrum-flash setup"},
                 true},
        PortCase{"NotPermittedOutsideItsGroup",
                 [](const Scratch& s) { return RootsTerminal(s, "dialout", 0660); },
                 {"not permitted to open COM7",
                  "it belongs to root and the dialout group (crw-rw----); join the group (sudo "
                  "usermod -aG dialout $USER",
                  "ostrum-flash setup"},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace faults
