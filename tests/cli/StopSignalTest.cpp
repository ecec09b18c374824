// Ctrl-C and SIGTERM while ostrum-flash works on a board, run as an ordinary user: the command
// ends at its next exchange with 130 (143 for SIGTERM) and says what was done and what the
// flash holds; the FPGA restarts, and the same user can open the port again at once. A second
// Ctrl-C ends it at once.
#include "Accounts.h"
#include "Boards.h"
#include "CliTestSupport.h"
#include "VirtualBoard.h"

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

using testsupport::ChildOptions;
using testsupport::SignalOnCue;

// Every answer 5 ms late, so a command is still under way when the signal comes.
sim::BoardOptions SlowBoard(std::uint32_t latencyUs = 5'000) {
    sim::BoardOptions options = testsupport::BoardFor("nor-16m");
    options.latencyUs = latencyUs;
    return options;
}

// A test's boards and files, given to an ordinary user as udev gives a board to the user at
// the desk.
class StopSignalTest : public CliTest {
protected:
    void SetUp() override {
        std::string why;
        user = testsupport::UnprivilegedUser(why);
        if (!user) {
            GTEST_SKIP() << why;
        }
        ASSERT_EQ(chown(scratch.c_str(), *user, static_cast<gid_t>(-1)), 0);
        image = WriteScratch("design.bin", Image(20'000));
        ASSERT_EQ(chown(image.c_str(), *user, static_cast<gid_t>(-1)), 0);
    }

    sim::VirtualBoard& Board(std::uint32_t latencyUs = 5'000) {
        boards.push_back(std::make_unique<sim::VirtualBoard>(SlowBoard(latencyUs)));
        EXPECT_EQ(chown(boards.back()->DevicePath().c_str(), *user, static_cast<gid_t>(-1)), 0);
        return *boards.back();
    }

    FlashRun FlashAsUser(const std::vector<std::string>& arguments,
                         std::vector<SignalOnCue> signals = {}) const {
        ChildOptions options;
        options.env = {{"OSTRUM_PORT_DIR", portDirectory.string()}};
        options.runAsUser = user;
        options.signals = std::move(signals);
        return testsupport::RunFlash(arguments, options);
    }

    // The user's next command on the board opens the port and finds the chip.
    void ExpectPortFree(const sim::VirtualBoard& board) const {
        const FlashRun next = FlashAsUser({"--port", board.DevicePath(), "info"});
        EXPECT_EQ(next.exitCode, 0) << next.err;
    }

    std::optional<unsigned> user;
    std::string image;
    std::vector<std::unique_ptr<sim::VirtualBoard>> boards;
};

// Sent once the board has answered this many packets.
std::function<bool(const std::string&)> AfterPackets(const sim::VirtualBoard& board,
                                                     std::uint64_t packets) {
    return [&board, packets](const std::string&) { return board.PacketsServed() >= packets; };
}

struct StopCase {
    const char* name;
    std::vector<std::string> command; // "IMAGE" and "OUTPUT" stand for the test's files
    int signal;
    std::uint64_t afterPackets; // past the identification for program: the flash is touched
    int exitCode;
    std::vector<std::string> saying;
};
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopSignal : public StopSignalTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignal, EndsAtTheNextExchangeAndHandsTheBoardBack) {
    const StopCase& c = GetParam();
    sim::VirtualBoard& board = Board();
    std::vector<std::string> arguments{"--port", board.DevicePath()};
    for (const std::string& word : c.command) {
        arguments.push_back(word == "IMAGE"    ? image
                            : word == "OUTPUT" ? ScratchPath("out.bin")
                                               : word);
    }

    const FlashRun run = FlashAsUser(arguments, {{c.signal, AfterPackets(board, c.afterPackets)}});

    testsupport::ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    ExpectFailureLine(run, c.saying);
    EXPECT_NE(run.err.find("stopping at the next exchange"), std::string::npos) << run.err;
    EXPECT_EQ(board.Fpga().restarts, 1u) << "the FPGA was left held in restart";
    EXPECT_FALSE(std::filesystem::exists(ScratchPath("out.bin")));
    ExpectPortFree(board);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StopSignal,
    ::testing::Values(StopCase{"Program",
                               {"program", "IMAGE"},
                               SIGINT,
                               60,
                               130,
                               {"stopped by Ctrl-C (SIGINT)", "FPGA restarted", "port closed",
                                "the flash is partly written"}},
                      StopCase{"ProgramTerminated",
                               {"program", "IMAGE"},
                               SIGTERM,
                               60,
                               143,
                               {"stopped by SIGTERM", "the flash is partly written"}},
                      StopCase{"Verify",
                               {"verify", "IMAGE"},
                               SIGINT,
                               30,
                               130,
                               {"stopped by Ctrl-C", "nothing was written to the flash"}},
                      StopCase{"Read",
                               {"read", "OUTPUT"},
                               SIGINT,
                               30,
                               130,
                               {"stopped by Ctrl-C", "neither to the flash nor to the file"}},
                      StopCase{"Info", {"info"}, SIGINT, 5, 130, {"stopped by Ctrl-C"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StopSignalTest, StopsEveryBoardOfSeveral) {
    sim::VirtualBoard& first = Board();
    sim::VirtualBoard& second = Board();

    const FlashRun run =
        FlashAsUser({"--port", first.DevicePath(), "--port", second.DevicePath(), "program", image},
                    {{SIGINT, [&](const std::string&) {
                          return first.PacketsServed() >= 60 && second.PacketsServed() >= 60;
                      }}});

    testsupport::ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(run.out.find("stopped by Ctrl-C"), std::string::npos) << run.out;
    for (const sim::VirtualBoard* board : {&first, &second}) {
        EXPECT_EQ(board->Fpga().restarts, 1u);
        ExpectPortFree(*board);
    }
}

// The board hands itself back slowly (every answer 25 ms late, within the 60 ms a status answer
// has): the second Ctrl-C does not wait for it.
TEST_F(StopSignalTest, ASecondCtrlCEndsAtOnce) {
    sim::VirtualBoard& board = Board(25'000);

    const FlashRun run =
        FlashAsUser({"--port", board.DevicePath(), "program", image},
                    {{SIGINT, AfterPackets(board, 3)},
                     {SIGINT, [](const std::string& err) {
                          return err.find("Ctrl-C again ends at once") != std::string::npos;
                      }}});

    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_NE(run.err.find("ended at once by a second signal"), std::string::npos) << run.err;
    EXPECT_EQ(board.Fpga().restarts, 0u) << "the second Ctrl-C waited for the hand-back";
}

} // namespace
