// ostrum-flash with boards behind a real ser2net on 127.0.0.1: program, verify, read and info
// through rfc2217:// and socket:// with the traffic of a local run, --fast over the network,
// the faults of a network, and several remote boards at once.
#include "Boards.h"
#include "CliTestSupport.h"
#include "Ser2net.h"
#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using testsupport::BoardFor;
using testsupport::Ser2net;

// The packets a board received, in order.
std::vector<std::string> Packets(const sim::VirtualBoard& board) {
    // Each transcript line is a JSON object. Only entries of type "packet" are kept, as their
    // "bytes" string, and their order is preserved.
    std::vector<std::string> packets;
    for (const std::string& line : board.Transcript()) {
        const auto entry = nlohmann::json::parse(line);
        if (entry["type"] == "packet") {
            packets.push_back(entry["bytes"].get<std::string>());
        }
    }
    return packets;
}

bool WaitUntil(const std::function<bool()>& condition) {
    // Polls every 5 ms for up to 30 s, and returns false on timeout so that the caller's assertion
    // fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class RemoteBoard : public CliTest {
protected:
    void SetUp() override {
        // Skipping in SetUp skips the test body, and every test in this file uses this fixture or
        // one derived from it.
        if (!Ser2net::Installed()) {
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
        }
    }
};

class RemoteCommands : public RemoteBoard, public ::testing::WithParamInterface<bool> {
protected:
    std::string NameOf(const Ser2net& server) const {
        return GetParam() ? server.Rfc2217Name() : server.SocketName();
    }
};

// The generator gives each instance a readable suffix in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Schemes, RemoteCommands, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Rfc2217" : "RawSocket"; });

// Each command's packets through the network equal a local run's, and its outcome too. The
// image holds 0xFF bytes, which Telnet doubles on the way.
TEST_P(RemoteCommands, EachCommandSendsTheBoardTheTrafficOfALocalRun) {
    const std::vector<std::uint8_t> image = Image(20000, 7);
    const std::string file = WriteScratch("design.bin", image);
    const std::string readBack = ScratchPath("flash.bin");
    const std::vector<std::vector<std::string>> commands = {
        {"program", file}, {"verify", file}, {"read", readBack, "--length", "20000"}, {"info"}};
    // Each command gets fresh boards and a fresh server, so each transcript holds only that
    // command's traffic.
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        sim::VirtualBoard local(BoardFor("dataflash-2m"));
        sim::VirtualBoard remote(BoardFor("dataflash-2m"));
        // Every command but program needs the image already on the flash: verify has something to
        // match, and read has data to return.
        if (command.front() != "program") {
            local.SetFlash(image);
            remote.SetFlash(image);
        }
        Ser2net server(remote.DevicePath());

        std::vector<std::string> localArguments{"--port", local.DevicePath()};
        localArguments.insert(localArguments.end(), command.begin(), command.end());
        const FlashRun localRun = Flash(localArguments);
        std::vector<std::string> remoteArguments{"--port", NameOf(server)};
        remoteArguments.insert(remoteArguments.end(), command.begin(), command.end());
        const FlashRun remoteRun = Flash(remoteArguments);

        EXPECT_EQ(localRun.exitCode, 0) << localRun.err;
        EXPECT_EQ(remoteRun.exitCode, 0) << remoteRun.err;
        // Standard output must match exactly, so for a single board it cannot depend on the port
        // name.
        EXPECT_EQ(remoteRun.out, localRun.out);
        const std::vector<std::string> sent = Packets(remote);
        // Requiring more than 10 packets stops two empty transcripts from passing as equal.
        EXPECT_GT(sent.size(), 10u);
        EXPECT_TRUE(sent == Packets(local)) << sent.size() << " packets against "
                                            << Packets(local).size();
        EXPECT_EQ(remote.Flash(), local.Flash());
    }
}

TEST_P(RemoteCommands, FastProgramsThroughTheNetwork) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    Ser2net server(board.DevicePath());
    const std::vector<std::uint8_t> image = Image(70000, 8);
    const std::string file = WriteScratch("design.bin", image);

    const FlashRun run = Flash({"--port", NameOf(server), "--fast", "program", file});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::uint8_t> flash = board.Flash();
    // The flash is larger than the 70,000-byte image, so only that prefix is compared.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(board.Fpga().configured);
}

TEST_F(RemoteBoard, NothingListeningEndsAtOnceNamingHostAndPort) {
    // FreePort gives a port with no listener. Exit code 3 in under a second shows that a refused
    // connection is reported without waiting or retrying.
    const std::string at = "127.0.0.1:" + std::to_string(Ser2net::FreePort());
    for (const std::string scheme : {"rfc2217://", "socket://"}) {
        const FlashRun run = Flash({"--port", scheme + at, "info"});
        EXPECT_EQ(run.exitCode, 3) << run.err;
        EXPECT_LT(run.seconds, 1.0);
        ExpectFailureLine(run, {"nothing listens at " + at, "connection refused"});
    }
}

TEST_F(RemoteBoard, Rfc2217OnARawPortSuggestsSocket) {
    sim::VirtualBoard board;
    Ser2net server(board.DevicePath());
    const std::string at = "127.0.0.1:" + std::to_string(server.SocketPort());

    const FlashRun run = Flash({"--port", "rfc2217://" + at, "info"});

    EXPECT_EQ(run.exitCode, 3) << run.err;
    ExpectFailureLine(run, {"does not speak RFC 2217", "use socket://" + at});
    // No packet reached the board, so the run ended during connection before any traffic was sent.
    EXPECT_EQ(board.PacketsServed(), 0u);
}

// The opposite mistake. The server's Telnet negotiation comes once, at connection: when it
// arrives where the board's answer should, the run says so and suggests rfc2217://; when the
// first purge took it away first, a short command works. Either way no run blames the board.
TEST_F(RemoteBoard, SocketOnAnRfc2217PortSuggestsRfc2217) {
    sim::VirtualBoard board;
    Ser2net server(board.DevicePath());
    const std::string at = "127.0.0.1:" + std::to_string(server.Rfc2217Port());

    for (int run = 0; run < 5; ++run) {
        const FlashRun info = Flash({"--port", "socket://" + at, "info"});
        if (info.exitCode != 0) {
            EXPECT_EQ(info.exitCode, 4) << info.err;
            ExpectFailureLine(
                info, {"the server at " + at + " speaks Telnet with the COM-PORT option (RFC 2217)",
                       "use rfc2217://" + at});
        }
        EXPECT_EQ(info.err.find("answered wrongly"), std::string::npos) << info.err;
    }
}

TEST_F(RemoteBoard, ANameThatIsNotHostAndPortIsAUsageError) {
    // Respectively: no port, a port given as a name, an empty host, and an unknown scheme. Each
    // must give exit code 2 and an error prefixed with "PORT <name>: ".
    for (const std::string name :
         {"rfc2217://rack-pi", "socket://rack-pi:http", "socket://:2000", "telnet://rack-pi:23"}) {
        SCOPED_TRACE(name);
        const FlashRun run = Flash({"--port", name, "info"});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("PORT " + name + ": "), std::string::npos) << run.err;
    }
}

// A server that goes away mid-run, or stops answering with its connection open: the run fails
// within the bridge's bounded wait and says which, that the flash is partly written, and (when
// the link had worked) that the network or the server is likelier than a wrong port.
TEST_F(RemoteBoard, AServerLostMidRunEndsTheRunWithinTheBoundedWait) {
    struct Case {
        const char* what;
        void (Ser2net::*happen)();
        bool rfc2217;
        std::string failure;
    };
    const std::string partly = "the flash is partly written, so the FPGA may not configure from it";
    for (const Case& c :
         {Case{"killed", &Ser2net::Kill, true, "the connection to the board's server was lost"},
          Case{"frozen", &Ser2net::Freeze, false,
               "so a loaded machine or network, or the server at 127.0.0.1:"}}) {
        SCOPED_TRACE(c.what);
        sim::VirtualBoard board(BoardFor("nor-16m"));
        Ser2net server(board.DevicePath());
        // A 200,000-byte image keeps programming going well past the 300 packets at which the
        // fault is injected.
        const std::string file = WriteScratch("design.bin", Image(200000, 9));
        const std::string port = c.rfc2217 ? server.Rfc2217Name() : server.SocketName();

        // The run goes on another thread so that the test can break the server mid-run. The lambda
        // captures by reference, which is sound because get() is called before those locals go out
        // of scope.
        auto running = std::async(std::launch::async,
                                  [&] { return Flash({"--port", port, "program", file}); });
        ASSERT_TRUE(WaitUntil([&] { return board.PacketsServed() > 300; }));
        // The time is taken just before the fault, so afterLoss measures from the fault to the end
        // of the run, and that is bounded by 2 s.
        const auto lost = std::chrono::steady_clock::now();
        (server.*c.happen)();
        const FlashRun run = running.get();
        const double afterLoss =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();

        EXPECT_EQ(run.exitCode, 4) << run.err;
        ExpectFailureLine(run, {c.failure, partly});
        // A fault at the server's end must not be blamed on cabling.
        EXPECT_EQ(run.err.find("loose cable"), std::string::npos) << run.err;
        EXPECT_LT(afterLoss, 2.0);
    }
}

TEST_F(RemoteBoard, SeveralRemoteBoardsAtOnce) {
    // Two different chips, one reached over each scheme, are programmed by a single run.
    sim::VirtualBoard first(BoardFor("nor-16m"));
    sim::VirtualBoard second(BoardFor("dataflash-2m"));
    Ser2net firstServer(first.DevicePath());
    Ser2net secondServer(second.DevicePath());
    const std::vector<std::uint8_t> image = Image(30000, 11);
    const std::string file = WriteScratch("design.bin", image);

    const FlashRun run = Flash({"--port", firstServer.Rfc2217Name(), "--port",
                                secondServer.SocketName(), "program", file});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const sim::VirtualBoard* board : {&first, &second}) {
        const std::vector<std::uint8_t> flash = board->Flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_TRUE(board->Fpga().configured);
    }
    // With several boards, the output names the boards' ports. The name of the first server's port
    // is required to appear.
    EXPECT_NE(run.out.find(firstServer.Rfc2217Name()), std::string::npos) << run.out;
}

} // namespace
