// watch FILE: one run per finished rewrite, a rewrite during a run picked up after it, Ctrl-C
// finishing the run under way, and a board gone between runs reported while the others go on.
#include "CliTestSupport.h"
#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

// The parent's environment, copied into the spawned child's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The value passed to --settle; WriteInPieces pauses only 100 ms between pieces, well short of it.
constexpr const char* kSettleMs = "1000";

// ostrum-flash watch running in the background, its output collected in files.
class WatchProcess {
public:
    WatchProcess(const std::vector<std::string>& arguments, const std::filesystem::path& scratch,
                 const std::string& portDirectory)
        : outPath(scratch / "watch.out"), errPath(scratch / "watch.err") {
        std::vector<std::string> argv{OSTRUM_FLASH_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // OSTRUM_PORT_DIR comes first, followed by every parent entry except an inherited
        // OSTRUM_PORT_DIR (rfind at position 0 is a prefix test), so the child sees exactly one,
        // the test's.
        std::vector<std::string> env{"OSTRUM_PORT_DIR=" + portDirectory};
        for (char** entry = environ; *entry; ++entry) {
            if (std::string(*entry).rfind("OSTRUM_PORT_DIR=", 0) != 0) {
                env.emplace_back(*entry);
            }
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // stdin is /dev/null, and stdout and stderr go to files truncated at spawn, so the test
        // follows the output by rereading those files while the process runs.
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char*> argp = Pointers(argv);
        const std::vector<char*> envp = Pointers(env);
        // On a failed spawn pid is -1, and the destructor then neither signals nor waits.
        if (posix_spawn(&pid, argv[0].c_str(), &files, nullptr, argp.data(), envp.data()) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&files);
    }
    // A watcher still running when the test ends is killed and reaped, so a failed assertion
    // leaves no process behind.
    ~WatchProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    std::string Out() const { return Text(outPath); }
    std::string Err() const { return Text(errPath); }
    // The finished runs: one JSON array per line on stdout.
    std::vector<nlohmann::json> Runs() const {
        // The file is reread on each call, so the count grows as the child prints runs.
        std::vector<nlohmann::json> runs;
        for (const std::string& line : Lines(Out())) {
            runs.push_back(nlohmann::json::parse(line));
        }
        return runs;
    }
    bool WaitForRuns(std::size_t count, std::chrono::seconds limit = 60s) const {
        // Polls the run count until it reaches count or the limit passes.
        return WaitUntil([&] { return Runs().size() >= count; }, limit);
    }
    static bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
        // Checks every 20 ms until the deadline, then once more, so a condition met during the
        // last sleep still counts.
        for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
    void Interrupt() const { kill(pid, SIGINT); }
    // The exit code, or -1 when it did not end within the limit (or a signal ended it).
    int Wait(std::chrono::seconds limit = 60s) {
        int status = 0;
        // WNOHANG lets the wait give up at the limit; a process still running is then left for the
        // destructor to kill.
        const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) {
            return -1;
        }
        // Cleared after reaping so the destructor does not signal a pid that may already belong to
        // another process.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Builds the null-terminated char* arrays posix_spawn takes; the pointers point into strings,
    // which must outlive the spawn call, and the reference is non-const so data() gives char*.
    static std::vector<char*> Pointers(std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (std::string& text : strings) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
        return pointers;
    }
    static std::string Text(const std::filesystem::path& path) {
        // A file not yet created reads as an empty string.
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path outPath;
    std::filesystem::path errPath;
    pid_t pid = -1;
};

class WatchCommand : public CliTest {
protected:
    // A board slow enough (every answer 2 ms late) that a run lasts a few seconds.
    static std::unique_ptr<sim::VirtualBoard> SlowBoard() {
        sim::BoardOptions options;
        // Every answer 2000 µs late.
        options.latencyUs = 2000;
        return std::make_unique<sim::VirtualBoard>(options);
    }

    std::unique_ptr<WatchProcess> Watch(const std::vector<std::string>& ports,
                                        const std::string& file) const {
        // Builds "--json --port A --port B watch FILE --settle 1000", with one --port per board in
        // the order given, which is also the order of each run's results.
        std::vector<std::string> arguments{"--json"};
        for (const std::string& port : ports) {
            arguments.insert(arguments.end(), {"--port", port});
        }
        arguments.insert(arguments.end(), {"watch", file, "--settle", kSettleMs});
        auto watch = std::make_unique<WatchProcess>(arguments, scratch, portDirectory.string());
        // Watching begins once it says so.
        EXPECT_TRUE(WatchProcess::WaitUntil(
            [&] { return watch->Err().find("Ctrl-C ends") != std::string::npos; }, 30s))
            << watch->Err();
        return watch;
    }

    // Writes the image in pieces, a little apart, as an implementation tool does.
    void WriteInPieces(const std::string& path, const std::vector<std::uint8_t>& image,
                       int pieces) const {
        // Truncating on open leaves the file empty until the first piece arrives.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The +1 keeps the number of writes at most pieces: 20000 bytes in 6 gives pieces of 3334,
        // five of them full and a last of 3330; with 1, one write of the whole image.
        const std::size_t piece = image.size() / static_cast<std::size_t>(pieces) + 1;
        for (std::size_t at = 0; at < image.size(); at += piece) {
            out.write(reinterpret_cast<const char*>(image.data() + at),
                      static_cast<std::streamsize>(std::min(piece, image.size() - at)));
            out.flush();
            std::this_thread::sleep_for(100ms);
        }
    }

    static bool Holds(const sim::VirtualBoard& board, const std::vector<std::uint8_t>& image) {
        const std::vector<std::uint8_t> flash = board.Flash();
        // Compares only as many bytes as the image has, from the start of the flash; what follows
        // is not checked.
        return std::equal(image.begin(), image.end(), flash.begin());
    }
};

TEST_F(WatchCommand, FileWrittenInPiecesGivesOneRun) {
    sim::VirtualBoard board;
    const std::string file = ScratchPath("design.bin");
    auto watch = Watch({board.DevicePath()}, file);
    const std::vector<std::uint8_t> image = Image(20000);

    WriteInPieces(file, image, 6); // 600 ms of writing, each pause far shorter than the settle time

    ASSERT_TRUE(watch->WaitForRuns(1)) << watch->Err();
    EXPECT_EQ(watch->Runs()[0][0]["result"], "success");
    EXPECT_EQ(watch->Runs()[0][0]["bytes"], image.size()); // the whole file, not a piece
    EXPECT_TRUE(Holds(board, image));

    // A marker rewrite: a second run coming from the pieces would be the next run, before it.
    const std::vector<std::uint8_t> marker = Image(12000, 5);
    WriteInPieces(file, marker, 1);
    ASSERT_TRUE(watch->WaitForRuns(2)) << watch->Err();
    EXPECT_EQ(watch->Runs()[1][0]["bytes"], marker.size()) << "a second run for the pieces";
    EXPECT_TRUE(Holds(board, marker));
    // One FPGA restart for each of the two runs.
    EXPECT_EQ(board.Fpga().restarts, 2u);

    watch->Interrupt();
    // Ctrl-C while idle ends the watch with 0, and the end line names the last run.
    EXPECT_EQ(watch->Wait(), 0);
    EXPECT_NE(watch->Err().find("watch ended after run 2"), std::string::npos) << watch->Err();
    EXPECT_EQ(watch->Runs().size(), 2u) << watch->Err();
}

TEST_F(WatchCommand, RewriteDuringARunIsProgrammedAfterIt) {
    auto board = SlowBoard();
    const std::string file = ScratchPath("design.bin");
    auto watch = Watch({board->DevicePath()}, file);
    const std::vector<std::uint8_t> first = Image(20000, 1);
    const std::vector<std::uint8_t> second = Image(20000, 2);

    WriteInPieces(file, first, 1);
    // Waits until more than 50 packets are served, so the first run is under way when the second
    // rewrite begins.
    ASSERT_TRUE(WatchProcess::WaitUntil([&] { return board->PacketsServed() > 50; }));
    WriteInPieces(file, second, 3);

    // The slow board makes each run longer, hence the 120 s limit.
    ASSERT_TRUE(watch->WaitForRuns(2, 120s)) << watch->Err();
    EXPECT_TRUE(Holds(*board, second));
    EXPECT_EQ(board->Fpga().restarts, 2u);
    watch->Interrupt();
    EXPECT_EQ(watch->Wait(), 0);
    EXPECT_EQ(watch->Runs().size(), 2u);
}

TEST_F(WatchCommand, CtrlCDuringARunFinishesItFirst) {
    auto board = SlowBoard();
    const std::string file = ScratchPath("design.bin");
    auto watch = Watch({board->DevicePath()}, file);
    const std::vector<std::uint8_t> image = Image(20000);

    WriteInPieces(file, image, 1);
    // Interrupting once the run is past 50 packets: the watch finishes that run, exits 0, and
    // leaves the image written and the FPGA configured.
    ASSERT_TRUE(WatchProcess::WaitUntil([&] { return board->PacketsServed() > 50; }));
    watch->Interrupt();

    EXPECT_EQ(watch->Wait(120s), 0) << watch->Err();
    EXPECT_NE(watch->Err().find("stopping once the run under way is finished"), std::string::npos)
        << watch->Err();
    ASSERT_EQ(watch->Runs().size(), 1u);
    EXPECT_EQ(watch->Runs()[0][0]["result"], "success");
    EXPECT_TRUE(Holds(*board, image));
    EXPECT_TRUE(board->Fpga().configured);
}

TEST_F(WatchCommand, BoardGoneBetweenRunsIsReportedAndTheOtherProgrammed) {
    sim::VirtualBoard stays;
    auto leaves = std::make_unique<sim::VirtualBoard>();
    // The second board is given by the name COM42, whose entry in the port folder goes away later
    // together with the board.
    Register(42, leaves->DevicePath());
    const std::string leavingPort = "COM42";
    const std::string file = ScratchPath("design.bin");
    auto watch = Watch({stays.DevicePath(), leavingPort}, file);

    WriteInPieces(file, Image(10000, 1), 1);
    ASSERT_TRUE(watch->WaitForRuns(1)) << watch->Err();
    // Unplugged: the board and its COM name go, as they do when a board simulation ends.
    leaves.reset();
    // Board and name are both gone before the second write, so the second run cannot reach COM42.
    std::filesystem::remove(portDirectory / leavingPort);
    const std::vector<std::uint8_t> second = Image(10000, 2);
    WriteInPieces(file, second, 1);
    ASSERT_TRUE(watch->WaitForRuns(2)) << watch->Err();

    const nlohmann::json run = watch->Runs()[1];
    EXPECT_EQ(run[0]["result"], "success");
    // Results follow the order of the ports: the board that stayed first, then COM42, reported as
    // port unavailable.
    EXPECT_EQ(run[1]["port"], leavingPort);
    EXPECT_EQ(run[1]["result"], "port unavailable");
    EXPECT_TRUE(Holds(stays, second));
    EXPECT_NE(watch->Err().find("1 of 2 boards programmed"), std::string::npos) << watch->Err();
    watch->Interrupt();
    // Exit 3 comes from the last run, which had a failure, and not 0 as after runs where every
    // board succeeded.
    EXPECT_EQ(watch->Wait(), 3); // the last run's code
}

} // namespace
