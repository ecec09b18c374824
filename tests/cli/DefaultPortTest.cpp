// The port a command takes when none is named: the one OSTRUM_PORT names, else the board its
// udev rule names, else the one CDC-ACM device present, named with its USB ids; with several,
// none.
#include "ChildProcess.h"
#include "CliTestSupport.h"
#include "SystemTree.h"
#include "VirtualBoard.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// True if any entry of /sys/class/tty starts with ttyACM. With the error_code overload, a folder
// that cannot be read yields an end iterator, so such a machine counts as having none.
bool CdcAcmDevicePresent() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", error)) {
        if (entry.path().filename().string().rfind("ttyACM", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Each test gets a fake system tree under scratch/machine, named to the tool by
// OSTRUM_SYSTEM_ROOT, and adds to it only the devices it needs.
class DefaultPort : public CliTest {
protected:
    void SetUp() override {
        // A real ttyACM device would be one more candidate port that the tests cannot control, so
        // the tests are skipped on such a machine.
        if (CdcAcmDevicePresent()) {
            GTEST_SKIP() << "a CDC-ACM device is present on this machine";
        }
        CliTest::SetUp();
        // system is an optional so that it can be built after the scratch folder exists, and
        // rebuilt by the tests that wipe the tree.
        system.emplace(scratch / "machine");
    }

    // OSTRUM_PORT empty is OSTRUM_PORT unset, whatever the environment the tests run in.
    FlashRun Run(const std::vector<std::string>& arguments,
                 const std::string& portVariable = "") const {
        // OSTRUM_PORT is always passed, empty by default. A value set in the test runner's own
        // environment therefore never reaches the child.
        FlashRun run = RunFlash(arguments, {{"OSTRUM_PORT_DIR", portDirectory.string()},
                                            {"OSTRUM_SYSTEM_ROOT", system->root.string()},
                                            {"OSTRUM_PORT", portVariable}});
        EXPECT_FALSE(run.timedOut);
        return run;
    }

    std::optional<SystemTree> system;
};

// Sets only tty, vendor, product and serial. Every other field keeps UsbSerialDevice's default.
UsbSerialDevice Device(const std::string& tty, const std::string& vendor,
                       const std::string& product, const std::string& serial) {
    UsbSerialDevice device;
    device.tty = tty;
    device.vendorId = vendor;
    device.product = product;
    device.serial = serial;
    return device;
}

// Two CDC-ACM devices, and only the second has an ostrum-<serial> link. The tool must take the
// rule's board, leave the other without a packet, and name the link, the tty, the USB ids and the
// COM alias.
TEST_F(DefaultPort, TheBoardItsRuleNamesIsChosenOverOtherDevices) {
    sim::VirtualBoard ours;
    sim::VirtualBoard other;
    system->AddUsbSerial(Device("ttyACM0", "2e8a", "Pico", "E660"), 1, other.DevicePath());
    system->AddUsbSerial(Device("ttyACM1", "1209", "Ostrum V2 Bridge", "OV2-00417"), 2,
                         ours.DevicePath());
    system->AddRuleLink("ostrum-OV2-00417", "ttyACM1");
    Register(7, ours.DevicePath()); // also known by a COM name

    const FlashRun run = Run({"program", WriteScratch("design.bin", Image(3000))});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("using " + system->Dev("ostrum-OV2-00417") + " (" +
                           system->Dev("ttyACM1") +
                           "), USB 1209:6f72 Ostrum Ostrum V2 Bridge, cdc_acm, named by its udev "
                           "rule, COM7 in the window"),
              std::string::npos)
        << run.err;
    // One FPGA restart shows that program ran on this board.
    EXPECT_EQ(ours.Fpga().restarts, 1u);
    EXPECT_EQ(other.PacketsServed(), 0u);

    // The window's user finds the board's COM name in the listing.
    const FlashRun ports = Run({"ports"});
    // listed becomes true once some line of the ports output starts with "COM7 " and names the
    // rule's link as the board.
    bool listed = false;
    for (const std::string& line : Lines(ports.out)) {
        listed = listed || (line.rfind("COM7 ", 0) == 0 &&
                            line.find("the board " + system->Dev("ostrum-OV2-00417") +
                                      " (its udev rule)") != std::string::npos);
    }
    EXPECT_TRUE(listed) << ports.out;
}

// With no rule anywhere, the single CDC-ACM device is taken even with a foreign vendor id. The
// message says why it was chosen and points to ostrum-flash setup.
TEST_F(DefaultPort, TheOnlyUnknownCdcAcmDeviceIsTakenAndNamedWithItsIds) {
    sim::VirtualBoard board;
    system->AddUsbSerial(Device("ttyACM3", "1a86", "USB Single Serial", "5A3B"), 4,
                         board.DevicePath());

    const FlashRun run = Run({"info"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("using " + system->Dev("ttyACM3") +
                           ", USB 1a86:6f72 Ostrum USB Single Serial, cdc_acm, the only "
                           "board-like port present; no udev rule names it the board "
                           "(ostrum-flash setup)"),
              std::string::npos)
        << run.err;
    EXPECT_GT(board.PacketsServed(), 0u);
}

// The same two devices are tried twice, first with no rules and then with a rule for each. Either
// way the run exits with 2, the failure line names both devices and advises --port, and neither
// board serves a packet.
TEST_F(DefaultPort, SeveralDevicesAreListedAndNoneIsTouched) {
    struct Case {
        const char* what;
        bool named;
        const char* words;
    };
    for (const Case& c : {Case{"two unknown devices", false, "several ports may be the board"},
                          Case{"two boards with rules", true, "udev rules name several boards"}}) {
        SCOPED_TRACE(c.what);
        // The tree is removed and rebuilt at the same root, so the second case does not see the
        // first case's devices and links.
        const fs::path root = system->root;
        fs::remove_all(root);
        system.emplace(root);
        sim::VirtualBoard first;
        sim::VirtualBoard second;
        system->AddUsbSerial(Device("ttyACM0", "1209", "Ostrum V2 Bridge", "A1"), 1,
                             first.DevicePath());
        system->AddUsbSerial(Device("ttyACM1", "1209", "Ostrum V2 Bridge", "B2"), 2,
                             second.DevicePath());
        if (c.named) {
            system->AddRuleLink("ostrum-A1", "ttyACM0");
            system->AddRuleLink("ostrum-B2", "ttyACM1");
        }

        const FlashRun run = Run({"info"});

        EXPECT_EQ(run.exitCode, 2);
        // With rules, the failure names each board by its link with the tty in parentheses.
        // Without rules, it names the tty alone.
        const std::string a = c.named
                                  ? system->Dev("ostrum-A1") + " (" + system->Dev("ttyACM0") + ")"
                                  : system->Dev("ttyACM0");
        const std::string b = c.named
                                  ? system->Dev("ostrum-B2") + " (" + system->Dev("ttyACM1") + ")"
                                  : system->Dev("ttyACM1");
        ExpectFailureLine(run, {c.words, a, b, "choose one with --port"});
        EXPECT_EQ(first.PacketsServed() + second.PacketsServed(), 0u);
    }
}

// Precedence of OSTRUM_PORT. It is used only when neither --port nor --all is given, and an empty
// value counts as unset. A name that cannot be a port fails with exit 2 and touches no board.
TEST_F(DefaultPort, OstrumPortNamesTheBoardWhenNeitherPortNorAllIsGiven) {
    sim::VirtualBoard ruled;
    sim::VirtualBoard farmBoard; // known to no rule and no port directory
    system->AddUsbSerial(Device("ttyACM1", "1209", "Ostrum V2 Bridge", "OV2-00417"), 2,
                         ruled.DevicePath());
    system->AddRuleLink("ostrum-OV2-00417", "ttyACM1");
    const std::string farmPort = farmBoard.DevicePath();
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string variable;
        int exitCode;
        const sim::VirtualBoard* used; // nullptr: neither board
        std::string words;
    };
    const Case cases[] = {
        {"the variable names the board",
         {"info"},
         farmPort,
         0,
         &farmBoard,
         "using " + farmPort + ", from OSTRUM_PORT"},
        {"--port is taken before it",
         {"--port", system->Dev("ostrum-OV2-00417"), "info"},
         farmPort,
         0,
         &ruled,
         ""},
        {"--all takes the boards present", {"--all", "info"}, farmPort, 0, &ruled, ""},
        {"empty, it is as unset", {"info"}, "", 0, &ruled, "named by its udev rule"},
        {"a name that cannot be a port",
         {"info"},
         "COM0",
         2,
         nullptr,
         "OSTRUM_PORT COM0 cannot be a port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both boards serve every case, so the packet counts are taken before each run. Only the
        // expected board's count may grow, and with used == nullptr neither count may grow.
        const std::uint64_t ruledBefore = ruled.PacketsServed();
        const std::uint64_t farmBefore = farmBoard.PacketsServed();

        const FlashRun run = Run(c.arguments, c.variable);

        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // An empty words string is found at position 0, so the cases with "" check no text.
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_EQ(ruled.PacketsServed() > ruledBefore, c.used == &ruled);
        EXPECT_EQ(farmBoard.PacketsServed() > farmBefore, c.used == &farmBoard);
    }
}


// The file is read before any board is looked for: a missing file is told first, whatever the
// boards, and info FILE describes the file even when it reads no board.
TEST_F(DefaultPort, TheFileIsCheckedBeforeTheBoards) {
    struct Case {
        std::string command;
        std::string file;
        int boards;
        int exitCode;
        std::string says; // on stderr
        std::string notSays;
    };
    const std::string design = WriteScratch("design.bin", Image(3000));
    const std::string missing = ScratchPath("nosuch.bin");
    const std::string notFound = missing + ": No such file or directory";
    // A missing file gives exit 2 and the system's text whether there are 0 or 2 boards. info on a
    // readable file succeeds with 0 or 2 boards and only notes that no board was read.
    for (const Case& c :
         {Case{"program", missing, 0, 2, notFound, "no board found"},
          Case{"verify", missing, 2, 2, notFound, "several ports"},
          Case{"info", missing, 2, 2, notFound, "several ports"},
          Case{"info", design, 0, 0, "note: no board was read: no board found", "failed"},
          Case{"info", design, 2, 0, "note: no board was read: several ports may be the board",
               "failed"}}) {
        SCOPED_TRACE(c.command + " " + c.file + " with " + std::to_string(c.boards) + " boards");
        const fs::path root = system->root;
        fs::remove_all(root);
        system.emplace(root);
        std::vector<std::unique_ptr<sim::VirtualBoard>> boards;
        // Board i gets tty ttyACM<i> and serial S<i> but no rule link, so two boards leave the
        // choice open.
        for (int i = 0; i < c.boards; ++i) {
            boards.push_back(std::make_unique<sim::VirtualBoard>());
            system->AddUsbSerial(Device("ttyACM" + std::to_string(i), "1209", "Ostrum V2 Bridge",
                                        "S" + std::to_string(i)),
                                 i + 1, boards.back()->DevicePath());
        }

        const FlashRun run = Run({c.command, c.file});

        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(c.notSays), std::string::npos) << run.err;
        if (c.exitCode == 0) {
            // info without a board still describes the file: 3,000 bytes, with a thousands comma,
            // and whether it fits is not known.
            EXPECT_NE(run.out.find("Image:          3,000 bytes"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("Fits:           not known"), std::string::npos) << run.out;
        }
        for (const auto& board : boards) {
            EXPECT_EQ(board->PacketsServed(), 0u);
        }
    }
}

// The shell's completion of --port offers the ports that may be the board: not a serial port of
// the machine's own, which ports lists beside them.
TEST_F(DefaultPort, TheCompletionOffersBoardsAndNotTheMachinesSerialPorts) {
    // The expected COM33 entry rests on this machine having /dev/ttyS0; the test is skipped where
    // it does not.
    if (!fs::exists("/dev/ttyS0")) {
        GTEST_SKIP() << "this machine has no /dev/ttyS0 (COM33)";
    }
    sim::VirtualBoard board;
    system->AddUsbSerial(Device("ttyACM0", "1209", "Ostrum V2 Bridge", "OV2-00417"), 1,
                         board.DevicePath());
    Register(5, system->Dev("ttyACM0"));
    // A plain serial tty in the fake tree, backed by /dev/null. ports must list it as COM33, which
    // gives weight to the completion leaving it out.
    system->AddPlainTty("ttyS0", "/dev/null");
    std::ofstream(system->root / "sys/class/tty/ttyS0/type") << "4\n"; // a UART behind it
    const FlashRun ports = Run({"ports"});
    ASSERT_NE(ports.out.find("COM33 "), std::string::npos) << ports.out;

    testsupport::ChildOptions shell;
    // PATH starts with the built binary's folder, so any ostrum-flash that the completion runs is
    // the one under test.
    shell.env = {{"PATH", fs::path(OSTRUM_FLASH_BINARY).parent_path().string() + ":/usr/bin:/bin"},
                 {"OSTRUM_PORT_DIR", portDirectory.string()},
                 {"OSTRUM_SYSTEM_ROOT", system->root.string()}};
    // bash sources the completion file passed as $1 ("bash" fills $0), then calls
    // _ostrum_flash_ports. The lines it prints are the offered ports.
    const testsupport::ChildResult offered = testsupport::RunChild(
        {"/bin/bash", "-c", "source \"$1\" && _ostrum_flash_ports", "bash",
         std::string(OSTRUM_SOURCE_DIR) + "/packaging/bash-completion/ostrum-flash"},
        shell);
    // Only COM5, the board's alias, may be offered; COM33 appears in ports but not here.
    EXPECT_EQ(Lines(offered.out), std::vector<std::string>{"COM5"}) << ports.out << offered.err;
}

} // namespace
