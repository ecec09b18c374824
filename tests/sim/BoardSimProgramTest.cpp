// ostrum-board-sim as users start it: its first line, its COM name, its state file, its ways
// of ending.
#include "BoardSimProcess.h"
#include "BridgeClient.h"

#include "Accounts.h"

#include "Serial/PortNames.h"
#include "Serial/Serial.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace simtest;
namespace fs = std::filesystem;

namespace {

// Generous: the sanitizer build on a busy machine starts and ends slowly.
constexpr auto StartTime = 20000ms;
// Limit for WaitExit after a stop, a fault hang-up or --once, like StartTime for the first line.
constexpr auto EndTime = 20000ms;

// A fresh directory for one test: port directory, state and image files.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place and creates the directory with owner-only access.
        std::string pattern = (fs::temp_directory_path() / "ostrum-sim-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~TempDir() {
        // Errors are ignored so the destructor never throws.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Paths inside the directory, such as temp / "ports".
    fs::path operator/(const std::string& name) const { return path / name; }

    fs::path path;
};

std::string DeviceOf(const std::string& firstLine) {
    // Everything before the first space: "DEV COM99" gives "DEV". A line without a space is
    // returned whole.
    return firstLine.substr(0, firstLine.find(' '));
}

class BoardSimProgramTest : public testing::Test {
protected:
    // Starts the program and reads its first line.
    std::unique_ptr<BoardSimProcess> Start(const std::vector<std::string>& arguments) {
        // OSTRUM_PORT_DIR makes the program create its COM names inside this test's directory.
        auto process = std::make_unique<BoardSimProcess>(
            arguments, std::map<std::string, std::string>{{"OSTRUM_PORT_DIR", ports.string()}});
        const auto line = process->ReadLine(StartTime);
        // EXPECT rather than ASSERT: a missing first line leaves firstLine empty and the test goes
        // on.
        EXPECT_TRUE(line) << "no first line; stderr: " << process->ErrorOutput();
        firstLine = line.value_or("");
        return process;
    }
    // Stops it with SIGTERM and returns its last line.
    std::string Stop(BoardSimProcess& process) {
        process.Signal(SIGTERM);
        // A SIGTERM must end the program with status 0. The text returned is all output after the
        // first line that was not read.
        EXPECT_EQ(process.WaitExit(EndTime), 0) << process.ErrorOutput();
        return process.RemainingOutput();
    }

    TempDir temp;
    // Initialised after temp, since members are initialised in declaration order.
    fs::path ports = temp / "ports";
    std::string firstLine;
};

class StopSignalTest : public BoardSimProgramTest, public testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, RegistersAComNameTheSerialPortClassOpensAndRemovesItOnTheSignal) {
    auto process = Start({"--chip", "nor-16m", "--com", "99"});
    const std::string device = DeviceOf(firstLine);
    // The first line is the device path followed by the registered COM name, and the COM99 link in
    // ports leads to that device.
    EXPECT_EQ(firstLine, device + " COM99");
    EXPECT_EQ(fs::read_symlink(ports / "COM99"), device);

    // Set in this process so that ResolveDeviceName and Open look up COM names in ports; it is
    // removed again before the stop.
    setenv("OSTRUM_PORT_DIR", ports.c_str(), 1);
    EXPECT_EQ(serial::ResolveDeviceName("\\\\.\\COM99"), device);
    {
        CSerial port;
        ASSERT_EQ(port.Open("\\\\.\\COM99"), 0u);
        ASSERT_EQ(port.SetLineFormat(19200, 8, 0, 0), 0u);
        ASSERT_EQ(port.SetFlowControl(CSerial::FlowNone), 0u);
        ASSERT_EQ(port.SetReadMode(CSerial::ReadReturnPromptly), 0u);
        const Bytes packet = MakePacket({0x7E, 0, 1, 2});
        std::uint8_t answer[5] = {};
        EXPECT_EQ(port.Purge(), 0u);
        // The 70-byte packet goes out in pieces of 32, 32 and 6 bytes, as in the transfer tests.
        ASSERT_EQ(port.Write(packet.data(), 32), 0u);
        ASSERT_EQ(port.Write(packet.data() + 32, 32), 0u);
        ASSERT_EQ(port.Write(packet.data() + 64, 6), 0u);
        ASSERT_EQ(port.Read(answer, 5), 0u);
        EXPECT_EQ(Bytes(answer, answer + 5), (Bytes{0x7E, 0, 0, 0, 0}));
        port.Close();
    }
    unsetenv("OSTRUM_PORT_DIR");

    // SIGTERM or SIGINT: either must end the program with status 0, after it reports one packet
    // served and removes the COM99 link.
    process->Signal(GetParam());
    ASSERT_EQ(process->WaitExit(EndTime), 0) << process->ErrorOutput();
    EXPECT_NE(process->RemainingOutput().find("served 1 packets"), std::string::npos)
        << process->RemainingOutput();
    EXPECT_NE(process->RemainingOutput().find("FPGA not configured"), std::string::npos);
    // symlink_status looks at the link itself, so even a dangling COM99 link would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports / "COM99")));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST_F(BoardSimProgramTest, KeepsFlashAndPageModeInItsStateFileAcrossRuns) {
    // The state file carries the chip and its flash contents from one run to the next.
    const std::string state = (temp / "board.state").string();
    { // A new DataFlash in its standard page mode: record the switch to power-of-two pages.
        auto process = Start({"--chip", "dataflash-16m", "--state", state});
        BridgeClient client(DeviceOf(firstLine));
        client.Open();
        // Bit 0 of the one-byte answer to 0xD7 is what this test reads as the page mode; it stays
        // 0 within the run after the switch command.
        EXPECT_EQ(client.Command({0xD7}, 1).at(0) & 1, 0);
        client.Command({0x3D, 0x2A, 0x80, 0xA6});
        EXPECT_EQ(client.Command({0xD7}, 1).at(0) & 1, 0);
        Stop(*process);
    }
    Bytes page(512);
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    { // Powered up again: power-of-two pages; program page 2.
        // No --chip is given: the chip comes from the state file.
        auto process = Start({"--state", state});
        BridgeClient client(DeviceOf(firstLine));
        client.Open();
        EXPECT_EQ(client.Command({0xD7}, 1).at(0) & 1, 1) << "the switch did not apply";
        // The 512-byte page pattern i ^ 0x5A repeats every 256 bytes. The bytes are written after
        // the four command bytes, then 0x83 with the same address bytes the later read uses, and
        // the test polls until ready.
        Bytes write{0x84, 0, 0, 0};
        write.insert(write.end(), page.begin(), page.end());
        client.Command(write);
        client.Command({0x83, 0x00, 0x04, 0x00});
        client.PollUntilReady(0xD7, true, 7);
        Stop(*process);
    }
    { // And again: the page is still there.
        // Giving the same chip as the state file records is accepted; the read must return the
        // page written in the run before.
        auto process = Start({"--state", state, "--chip", "dataflash-16m"});
        BridgeClient client(DeviceOf(firstLine));
        client.Open();
        EXPECT_EQ(client.Command({0x03, 0x00, 0x04, 0x00}, 512), page);
        Stop(*process);
    }
    // A chip other than the recorded one is refused, and the message names the recorded chip.
    const auto refused = RunBoardSim({"--state", state, "--chip", "nor-16m"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("dataflash-16m"), std::string::npos) << refused.err;
}

TEST_F(BoardSimProgramTest, PreloadsAnImageAndWritesATranscript) {
    const fs::path image = temp / "image.bin";
    // The literal holds no NUL, so all ten of its bytes are written to the image.
    std::ofstream(image, std::ios::binary) << "\xFF\xFF\xAA\x99\x55\x66rest";
    const fs::path transcript = temp / "transcript.jsonl";
    auto process =
        Start({"--chip", "nor-1m", "--image", image.string(), "--transcript", transcript.string()});
    {
        BridgeClient client(DeviceOf(firstLine));
        client.Open();
        // A read at address 2 must return the image bytes at offsets 2 to 5, which shows the image
        // was loaded from address 0.
        EXPECT_EQ(client.Command({0x03, 0, 0, 2}, 4), (Bytes{0xAA, 0x99, 0x55, 0x66}));
        // Pin 4 is made an output and driven low then high; the stop output must then report one
        // FPGA restart.
        client.SetDirection(4, 0);
        client.SetLevel(4, 0);
        client.SetLevel(4, 1);
    }
    EXPECT_NE(Stop(*process).find("FPGA configured (1 restarts)"), std::string::npos);

    std::ifstream in(transcript);
    std::string line;
    std::map<std::string, int> types;
    while (std::getline(in, line)) {
        // Every transcript line must parse as JSON with a string "type"; lines are counted by
        // type.
        ++types[nlohmann::json::parse(line)["type"].get<std::string>()];
    }
    // Each logged packet has a logged response.
    EXPECT_EQ(types["packet"], types["response"]);
    EXPECT_GT(types["packet"], 0);
    EXPECT_EQ(types["flash"], 1);
    EXPECT_EQ(types["fpga"], 1);
}

TEST_F(BoardSimProgramTest, OnceEndsWhenTheClientHasUsedThePortAndClosedIt) {
    // With --once, the program must exit by itself with status 0 once its one client has opened
    // the port and closed it.
    auto process = Start({"--chip", "dataflash-2m", "--once"});
    {
        BridgeClient client(DeviceOf(firstLine));
        client.Open();
    }
    ASSERT_EQ(process->WaitExit(EndTime), 0) << "still serving after the client left";
    EXPECT_NE(process->RemainingOutput().find("served 1 packets"), std::string::npos);
}

// One exchange through the serial class.
bool ExchangeThroughSerialClass(CSerial& port) {
    const Bytes packet = MakePacket({0x7E, 0, 1, 2});
    std::uint8_t answer[5] = {};
    std::uint32_t received = 0;
    // Prompt mode, the whole packet in one Write, and a full five-byte answer whose second byte is
    // 0.
    return port.SetReadMode(CSerial::ReadReturnPromptly) == 0 &&
           port.Write(packet.data(), static_cast<std::uint32_t>(packet.size())) == 0 &&
           port.Read(answer, 5, &received) == 0 && received == 5 && answer[1] == 0;
}

// How a client leaves the exclusive-use flag (TIOCEXCL) behind: killed while the serial class
// holds the port, or closing a plain file on it that set the flag and never cleared it.
struct FlagLeft {
    const char* name;
    // True: the client holds the port through the serial class and is killed. False: a plain file
    // sets TIOCEXCL and is closed with the flag still set.
    bool killed;
};

void PrintTo(const FlagLeft& c, std::ostream* out) {
    *out << c.name;
}

class FlagLeftTest : public BoardSimProgramTest, public testing::WithParamInterface<FlagLeft> {
protected:
    // The port the board serves, given to `user` (root passes the flag, so the users of these
    // tests are ordinary ones).
    std::string PortFor(unsigned user) {
        const std::string device = DeviceOf(firstLine);
        // Only the owner changes; a group of -1 leaves the group as it is.
        EXPECT_EQ(chown(device.c_str(), user, static_cast<gid_t>(-1)), 0);
        return device;
    }
};

// The flag stays with the terminal while the board holds its master, and would refuse every
// ordinary user after: the board clears it when the client goes. It learns of the client's
// going a moment later, so the next user tries for a bounded time.
TEST_P(FlagLeftTest, TheNextOrdinaryUserOpensThePort) {
    std::string why;
    // Skipped when no ordinary user can be found; why carries the reason.
    const std::optional<unsigned> user = testsupport::UnprivilegedUser(why);
    if (!user) {
        GTEST_SKIP() << why;
    }
    auto process = Start({});
    const std::string device = PortFor(*user);

    const bool firstClientServed = testsupport::HoldsForUser(*user, [&] {
        // In the killed case, SIGKILL ends whatever runs the lambda after one exchange, so the
        // result is expected false. Otherwise the BridgeClient leaves the flag set when it goes
        // out of scope.
        if (GetParam().killed) {
            CSerial port;
            if (port.Open(device.c_str()) != 0 || !ExchangeThroughSerialClass(port)) {
                return false;
            }
            raise(SIGKILL); // the port is never closed its own way
        }
        BridgeClient client(device);
        return ioctl(client.Fd(), TIOCEXCL) == 0 &&
               client.Exchange(MakePacket({0x7E, 0, 1, 2}), 5) == Bytes{0x7E, 0, 0, 0, 0};
    });
    EXPECT_EQ(firstClientServed, !GetParam().killed);

    const bool nextUserServed = testsupport::HoldsForUser(*user, [&] {
        // An open refused with EBUSY is retried every 10 ms for up to 10 s, since the board clears
        // the flag only after it notices the client left; any other failure ends the attempt at
        // once.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            CSerial port;
            const std::uint32_t result = port.Open(device.c_str());
            if (result == 0) {
                return ExchangeThroughSerialClass(port);
            }
            if (result != EBUSY || std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    EXPECT_TRUE(nextUserServed) << "the port stayed busy after its client went";
    // Two packets: one from the first client in either case, and one from the next user.
    EXPECT_NE(Stop(*process).find("served 2 packets"), std::string::npos)
        << "the first client was not served";
}

INSTANTIATE_TEST_SUITE_P(Clients, FlagLeftTest,
                         testing::Values(FlagLeft{"KilledHoldingIt", true},
                                         FlagLeft{"ClosedWithoutClearingIt", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The board clears the flag to look whether its client is still there: a client that is keeps
// its exclusive use after another file on the port has closed.
TEST_F(BoardSimProgramTest, AClientStillThereKeepsItsExclusiveUseWhenAnotherFileCloses) {
    std::string why;
    const std::optional<unsigned> user = testsupport::UnprivilegedUser(why);
    if (!user) {
        GTEST_SKIP() << why;
    }
    auto process = Start({});
    const std::string device = DeviceOf(firstLine);
    ASSERT_EQ(chown(device.c_str(), *user, static_cast<gid_t>(-1)), 0);
    // Opened before TIOCEXCL is set, so this open is not refused; closing it later makes the board
    // look for its client.
    const int other = open(device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); // before the flag
    ASSERT_GE(other, 0);
    BridgeClient client(device);
    ASSERT_EQ(ioctl(client.Fd(), TIOCEXCL), 0);

    ASSERT_TRUE(CloseAndAwaitTheBoardsLook(other, device));
    // The board sets the flag again right after it has opened the port again.
    int exclusive = 0;
    // Up to 1000 checks 1 ms apart, ending early if TIOCGEXCL fails, waiting for the board to set
    // the flag again after its look.
    for (int i = 0; i < 1000 && ioctl(client.Fd(), TIOCGEXCL, &exclusive) == 0 && !exclusive; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(exclusive) << "the client lost its exclusive use";
    // An ordinary user's second open must be refused with EBUSY while the client holds the port.
    EXPECT_TRUE(testsupport::HoldsForUser(*user, [&] {
        const int second = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return second < 0 && errno == EBUSY;
    })) << "a second ordinary user opened the port";
    // The client that kept its exclusive use is still served.
    EXPECT_EQ(client.Exchange(MakePacket({0x7E, 0, 1, 2}), 5), (Bytes{0x7E, 0, 0, 0, 0}));
}

TEST_F(BoardSimProgramTest, InjectsTheFaultsItIsGiven) {
    // The second packet must fail and the command-9 packet must end the service, per the two fault
    // specs.
    auto process = Start({"--fault", "fail@packet=2", "--fault", "hangup@command=9"});
    BridgeClient client(DeviceOf(firstLine));
    EXPECT_EQ(client.Exchange(MakePacket({0x7E, 0, 1, 2}), 5), (Bytes{0x7E, 0, 0, 0, 0}));
    EXPECT_NE(client.Exchange(MakePacket({0x7E, 0, 1, 2}), 5), (Bytes{0x7E, 0, 0, 0, 0}));
    client.Send(MakePacket({0x7E, 9, 1, 4, 0}));
    // No answer within 500 ms: the board has hung up instead of replying.
    EXPECT_TRUE(client.Receive(5, 500ms).empty());
    ASSERT_EQ(process->WaitExit(EndTime), 0) << "a board that hung up has nothing left to serve";
    EXPECT_NE(process->RemainingOutput().find("hung up"), std::string::npos);
}

TEST_F(BoardSimProgramTest, RefusesAComNameThatLeadsToADeviceStillThere) {
    fs::create_directories(ports);
    // The link leads to /dev/null, a device that exists, so the name counts as taken.
    fs::create_symlink("/dev/null", ports / "COM7");
    BoardSimProcess process({"--com", "7"}, {{"OSTRUM_PORT_DIR", ports.string()}});
    // Refused with exit status 2, and the existing link is left unchanged.
    EXPECT_EQ(process.WaitExit(EndTime), 2);
    EXPECT_NE(process.ErrorOutput().find("COM7 is taken"), std::string::npos)
        << process.ErrorOutput();
    EXPECT_EQ(fs::read_symlink(ports / "COM7"), "/dev/null");
}

TEST_F(BoardSimProgramTest, ReplacesAComNameLeftByABoardThatIsGone) {
    fs::create_directories(ports);
    // A link to a path that does not exist counts as left behind, and the program replaces it with
    // a link to its own device.
    fs::create_symlink("/dev/pts/no-such-board", ports / "COM8");
    auto process = Start({"--com", "8"});
    EXPECT_EQ(fs::read_symlink(ports / "COM8"), DeviceOf(firstLine));
    Stop(*process);
}

TEST(BoardSimOptionsTest, HelpDocumentsTheOptionsAndTheFaultSyntax) {
    const auto help = RunBoardSim({"--help"});
    EXPECT_EQ(help.status, 0);
    // Every option must be listed, as must the fault-syntax words and two chip names.
    for (const char* word :
         {"--chip", "--com", "--state", "--image", "--timing", "--busy-polls", "--latency-us",
          "--usb-frame-us", "--spi-khz", "--packet-us", "--receive-packets", "--fault",
          "--transcript", "--once", "staybusy", "opcode=", "nor-16m", "dataflash-2m"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
}

TEST(BoardSimOptionsTest, VersionNamesTheProgramAndItsVersion) {
    const auto version = RunBoardSim({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    // rfind from position 0 tests that the output begins with this text.
    EXPECT_EQ(version.out.rfind("ostrum-board-sim 1.0.0", 0), 0u) << version.out;
}

TEST(BoardSimOptionsTest, RefusesBadOptionsWithAReason) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--chip", "nor-3m"},
                                               {"--fault", "explode"},
                                               {"--timing", "slow"},
                                               {"--com", "0"},
                                               {"--image", "/no/such/file"}}) {
        // Each refused option must give a nonzero status and a reason on stderr.
        const auto result = RunBoardSim(arguments);
        EXPECT_NE(result.status, 0) << arguments[0] << ' ' << arguments[1];
        EXPECT_FALSE(result.err.empty()) << arguments[0] << ' ' << arguments[1];
    }
}

} // namespace
