// ostrum-flash setup: the udev rule made from what sysfs says about the board, refused for a
// device whose ids cannot be read or could not be matched literally, printed without root.
#include "CliTestSupport.h"
#include "SystemTree.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The uid the child is switched to when a test asks for an ordinary user while the suite itself
// runs with effective uid 0; a suite run by any other user already lacks root and keeps its own
// uid.
constexpr unsigned kNobody = 65534;

class Setup : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // SystemTree sits in an optional so that it is built only here, after CliTest::SetUp has
        // made the scratch folder its root lives under.
        system.emplace(scratch / "machine");
    }

    // OSTRUM_PORT empty is OSTRUM_PORT unset, whatever the environment the tests run in.
    FlashRun Run(const std::vector<std::string>& arguments, bool asOrdinaryUser = false,
                 const std::string& portVariable = "") const {
        // The binary's path comes first so the child gets it as argv[0], with the test's arguments
        // after it.
        std::vector<std::string> argv{OSTRUM_FLASH_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        testsupport::ChildOptions options;
        // All three variables are set on every run, so the command reads sysfs and dev and writes
        // rules only inside the tree SystemTree built, never the real machine's.
        options.env = {{"OSTRUM_PORT_DIR", portDirectory.string()},
                       {"OSTRUM_SYSTEM_ROOT", system->root.string()},
                       {"OSTRUM_PORT", portVariable}};
        // Privilege is dropped only when the test process is root; otherwise the child already
        // runs as an ordinary user and asOrdinaryUser changes nothing.
        if (asOrdinaryUser && geteuid() == 0) {
            options.runAsUser = kNobody;
        }
        FlashRun run = testsupport::RunChild(argv, options);
        // A hung child fails the test here, but its result is still returned so the caller's
        // checks show whatever output there was.
        EXPECT_FALSE(run.timedOut);
        return run;
    }

    // Lists the names in the rules folder, which the SystemTree constructor creates, so a fresh
    // tree gives an empty list rather than an error; tests compare it with empty to prove nothing
    // was installed.
    std::vector<std::string> RuleFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(system->RulesDir())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::optional<SystemTree> system;
};

// The default device on port 2 gives four comment lines and the rule, and stderr still names the
// file the rule would go to, named after the serial number, while the folder stays empty.
TEST_F(Setup, TheRuleIsMadeFromTheBoardsIdsLineByLine) {
    system->AddUsbSerial({}, 2);

    const FlashRun run = Run({"setup", "--print"});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> expected{
        "# An Ostrum V2 board, written by ostrum-flash setup from the device at ttyACM0:",
        "# USB 1209:6f72, Ostrum V2 Bridge, serial number OV2-00417.",
        "# The user at the desk and the dialout group may use it, ModemManager leaves it alone,",
        "# and /dev/ostrum-OV2-00417 names it.",
        "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"6f72\", "
        "ATTRS{serial}==\"OV2-00417\", MODE=\"0660\", GROUP=\"dialout\", TAG+=\"uaccess\", "
        "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"ostrum-OV2-00417\""};
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_NE(run.err.find(system->RulesDir().string() + "/70-ostrum-OV2-00417.rules"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(RuleFiles().empty()) << "--print writes nothing";
}

// With the serial and product attributes absent, the link and file name fall back to the vendor
// and product ids (1209 and 6f72 give ostrum-1209-6f72), and the rule has no serial match at all,
// although the root hub above the device still carries a serial of its own.
TEST_F(Setup, ABoardWithoutSerialNumberIsMatchedByItsIds) {
    UsbSerialDevice board;
    board.serial.reset();
    board.product.reset();
    system->AddUsbSerial(board, 3);

    // --json before the subcommand makes stdout one JSON summary, parsed whole here, with the rule
    // text held in its "rule" field.
    const FlashRun run = Run({"--json", "setup", "--print"});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["link"], "/dev/ostrum-1209-6f72");
    EXPECT_EQ(summary["rule_file"], (system->RulesDir() / "70-ostrum-1209-6f72.rules").string());
    const std::vector<std::string> lines = Lines(summary["rule"].get<std::string>());
    // Four comment lines and the rule, the same count as for a board with a serial number.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "# USB 1209:6f72, no product name, no serial number (the rule takes "
                        "every device with these ids).");
    EXPECT_EQ(lines[4],
              "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"6f72\", "
              "MODE=\"0660\", GROUP=\"dialout\", TAG+=\"uaccess\", "
              "ENV{ID_MM_DEVICE_IGNORE}=\"1\", SYMLINK+=\"ostrum-1209-6f72\"");
}

TEST_F(Setup, NoRuleForADeviceWhoseIdsCannotBeUsed) {
    struct Case {
        const char* what;
        UsbSerialDevice device;
        const char* reason;
    };
    UsbSerialDevice noVendor;
    noVendor.vendorId.reset();
    UsbSerialDevice badProduct;
    // Three hex digits instead of four count as unreadable ids, the same reason given for a
    // missing vendor id.
    badProduct.productId = "6f7";
    UsbSerialDevice quote;
    quote.serial = "A\"B";
    UsbSerialDevice pattern;
    pattern.serial = "OV2*";
    UsbSerialDevice space;
    space.serial = "OV2 1";
    UsbSerialDevice substitution;
    substitution.serial = "%k";
    // The four serial numbers carry a quote, a glob star, a space and a percent substitution; each
    // is refused with the same reason, since the rule's serial match would not take it as written.
    const Case cases[] = {
        {"vendor id missing", noVendor, "vendor and product ids cannot be read"},
        {"product id malformed", badProduct, "vendor and product ids cannot be read"},
        {"quote in the serial number", quote, "cannot match literally"},
        {"glob in the serial number", pattern, "cannot match literally"},
        {"space in the serial number", space, "cannot match literally"},
        {"substitution in the serial number", substitution, "cannot match literally"},
    };
    // Each case gets its own port number and ttyACMn, so the devices pile up in one tree without
    // clashing folder or link names, and --port picks the one under test out of the several
    // present.
    int port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UsbSerialDevice device = c.device;
        device.tty = "ttyACM" + std::to_string(port);
        system->AddUsbSerial(device, port);
        const FlashRun run = Run({"--port", system->Dev(device.tty), "setup"});
        // A refusal exits with 3 and prints nothing on stdout, not even the rule.
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_TRUE(run.out.empty()) << run.out;
        ExpectFailureLine(run, {"no udev rule written", c.reason});
        ++port;
    }
    // A tty that is not on USB, and a pseudo-terminal that sysfs does not know at all.
    system->AddPlainTty("ttyS4", "/dev/null");
    for (const std::string& device : {system->Dev("ttyS4"), std::string("/dev/ptmx")}) {
        const FlashRun run = Run({"--port", device, "setup"});
        EXPECT_EQ(run.exitCode, 3);
        ExpectFailureLine(run, {"no udev rule written", "not a USB device"});
    }
    // All eight refusals together left the rules folder empty.
    EXPECT_TRUE(RuleFiles().empty());
}

TEST_F(Setup, WithoutRootTheRuleIsPrintedWithItsCommandAndNothingIsWritten) {
    system->AddUsbSerial({}, 2);
    // Anyone may write the folder: what keeps the rule out is that the user is not root.
    fs::permissions(scratch, fs::perms::all);
    // Opens every folder from the rules folder up to scratch to everyone; the loop stops at
    // scratch, which the line above already opened, and it ends because the tree's root lies under
    // scratch.
    for (fs::path path = system->RulesDir(); path != scratch; path = path.parent_path()) {
        fs::permissions(path, fs::perms::all);
    }

    // true asks for an ordinary user; a suite not run as root is ordinary already.
    const FlashRun run = Run({"setup"}, true);

    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("SYMLINK+=\"ostrum-OV2-00417\""), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("needs root"), std::string::npos) << run.err;
    // The advice repeats the command under sudo with an explicit --port naming the device it
    // found, here ttyACM0.
    EXPECT_NE(run.err.find(std::string("sudo ") + OSTRUM_FLASH_BINARY + " setup --port " +
                           system->Dev("ttyACM0")),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(RuleFiles().empty());
}

TEST_F(Setup, AsRootTheRuleIsInstalled) {
    // Installing needs root, so the test is skipped otherwise; the rule printed by a first --print
    // run is the exact content expected in the installed file.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    system->AddUsbSerial({}, 2);
    const std::string printed = Run({"setup", "--print"}).out;

    const FlashRun run = Run({"setup"});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path file = system->RulesDir() / "70-ostrum-OV2-00417.rules";
    EXPECT_EQ(RuleFiles(), std::vector<std::string>{file.filename().string()});
    EXPECT_EQ(ReadScratch(file.string()),
              std::vector<std::uint8_t>(printed.begin(), printed.end()));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0644));
    EXPECT_NE(run.err.find("installed " + file.string()), std::string::npos) << run.err;
    // The system root is the test's tree, so the command reports it is not this machine's and
    // leaves udev alone.
    EXPECT_NE(run.err.find("not this machine's"), std::string::npos) << "udev left alone";
}

TEST_F(Setup, WithoutPortItTakesOstrumPortElseTheOnlyCdcAcmDevice) {
    // With no device in the tree at all, the command fails with 3.
    FlashRun none = Run({"setup"});
    EXPECT_EQ(none.exitCode, 3);
    ExpectFailureLine(none, {"no CDC-ACM device"});

    // A second CDC-ACM device differing in vendor id and product name makes the choice ambiguous:
    // exit 2, with each device listed with its ids and product and --port suggested.
    system->AddUsbSerial({}, 2);
    UsbSerialDevice other;
    other.tty = "ttyACM1";
    other.vendorId = "2e8a";
    other.product = "Pico";
    system->AddUsbSerial(other, 3);
    const FlashRun several = Run({"setup"});
    EXPECT_EQ(several.exitCode, 2);
    ExpectFailureLine(several, {system->Dev("ttyACM0") + " (USB 1209:6f72 Ostrum V2 Bridge)",
                                system->Dev("ttyACM1") + " (USB 2e8a:6f72 Pico)", "--port"});
    EXPECT_TRUE(RuleFiles().empty());

    // OSTRUM_PORT naming ttyACM1 picks that device without --port, and its own ids appear in the
    // rule.
    const FlashRun named = Run({"setup", "--print"}, false, system->Dev("ttyACM1"));
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_NE(named.out.find("# USB 2e8a:6f72, Pico"), std::string::npos) << named.out;

    // A board behind a server is set up on the machine it hangs off, not called absent here.
    const FlashRun remote = Run({"setup", "--print"}, false, "rfc2217://rack-pi:7000");
    EXPECT_EQ(remote.exitCode, 2);
    ExpectFailureLine(remote, {"rfc2217://rack-pi:7000 is a board behind a server"});
}

} // namespace
