// Files a user may choose instead of a configuration image: missing, unnamed, a folder, a FIFO,
// a device, unreadable, empty, at the size limit and past it, with a name outside ASCII. The
// command line refuses what it cannot use before it touches the board, with a message that says
// why; the window's run (the shared run) ends at "LoadFile faild..."; nothing waits for ever.
#include "FaultCases.h"
#include "FaultsSupport.h"

#include "engine/ConfigurationRun.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace faults {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPromptly = std::chrono::seconds(5);
const std::vector<std::wstring> kLoadFailed = {L"Configuration download started...",
                                               L"LoadFile faild...", L"Configuration failed..."};

ProcessResult Program(const Scratch& scratch, const std::string& port, const std::string& file,
                      std::optional<unsigned> user = std::nullopt) {
    ProcessOptions options;
    options.env = {{"OSTRUM_PORT_DIR", scratch.PortDirectory().string()}};
    options.timeoutSeconds = 20;
    options.runAsUser = user;
    return RunFlash({"--port", port, "program", file}, options);
}

// --- Refused -----------------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::function<std::string(const Scratch&)> choose; // the path chosen, as UTF-8
    std::vector<std::string> reason;                   // fragments of the failure line
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFile, IsRefusedBeforeTheBoardIsTouchedAndEndsTheRunAtLoadFile) {
    const RefusedCase& c = GetParam();
    Scratch scratch;
    const std::string file = c.choose(scratch);
    sim::VirtualBoard board(BoardFor("nor-16m"));

    const ProcessResult run = Program(scratch, board.DevicePath(), file);
    ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    const std::string line = FailureLine(run);
    for (const std::string& fragment : c.reason) {
        EXPECT_NE(line.find(fragment), std::string::npos) << "\"" << fragment << "\": " << line;
    }
    EXPECT_EQ(board.PacketsServed(), 0u) << "the board was touched for a file that cannot be used";

    // The window's run reads the file after opening the port, and must not wait either.
    LoggingEngine engine;
    const Clock::time_point start = Clock::now();
    const RunOutcome outcome = RunConfiguration(engine, board.DevicePath(), WidePath(file));
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(outcome.failedStep, RunStep::LoadFile);
    EXPECT_NE(outcome.result, 0u);
    EXPECT_EQ(engine.log, kLoadFailed);
    EXPECT_FALSE(engine.serial.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFile,
    ::testing::Values(
        RefusedCase{"Missing",
                    [](const Scratch& s) { return s.Path("missing.bin").string(); },
                    {"missing.bin: No such file or directory", "[step: load the file"}},
        RefusedCase{
            "EmptyName", [](const Scratch&) { return std::string(); }, {"the file name is empty"}},
        RefusedCase{"Directory",
                    [](const Scratch& s) {
                        fs::create_directory(s.Path("folder.bin"));
                        return s.Path("folder.bin").string();
                    },
                    {"folder.bin: Is a directory"}},
        RefusedCase{"Fifo",
                    [](const Scratch& s) {
                        mkfifo(s.Path("pipe.bin").c_str(), 0600); // no writer, ever
                        return s.Path("pipe.bin").string();
                    },
                    {"pipe.bin is not a regular file"}},
        RefusedCase{"Device",
                    [](const Scratch&) { return std::string("/dev/zero"); },
                    {"/dev/zero is not a regular file"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadFile, UnreadableFileIsRefusedForAUserWithoutRights) {
    std::string why;
    const std::optional<unsigned> user = UnprivilegedUser(why);
    if (!user) {
        GTEST_SKIP() << why;
    }
    Scratch scratch;
    const fs::path file = scratch.Write("secret.bin", Image(300));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // The folder is open to everyone, only the file is not.
    fs::permissions(file.parent_path(),
                    fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);

    const ProcessResult run = Program(scratch, "/dev/ttyACM77", file.string(), user);
    ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(FailureLine(run).find("secret.bin: Permission denied"), std::string::npos);

    // The engine's own read, by the same user, in a child that drops its rights.
    const passwd* account = getpwuid(*user);
    const gid_t group = account ? account->pw_gid : *user;
    const std::wstring widePath = WidePath(file.string());
    const pid_t child = fork(); // this test runs no other thread
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*user) != 0) {
            _exit(3);
        }
        spartanConfig engine;
        _exit(engine.LoadFile(widePath.c_str()) == EACCES ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "LoadFile did not give EACCES";
}

// --- Accepted ----------------------------------------------------------------------------------

TEST(BadFile, ANameOutsideAsciiProgramsThroughBothFrontEnds) {
    Scratch scratch;
    const Bytes image = Image(kImageSize);
    const std::string name = "конфигурация-設計-é.bin";
    const fs::path file = scratch.Write(name, image);
    sim::VirtualBoard board(BoardFor("nor-16m"));

    const ProcessResult run = Program(scratch, board.DevicePath(), file.string());
    ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, 0) << run.err;

    LoggingEngine engine;
    EXPECT_TRUE(RunConfiguration(engine, board.DevicePath(), WidePath(file.string())).Succeeded());
    const Bytes flash = board.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

TEST(BadFile, AnEmptyFileIsRefusedByTheCommandLineAndLoadsAsNoBytesInTheEngine) {
    Scratch scratch;
    const fs::path file = scratch.Write("empty.bin", {});
    sim::VirtualBoard board(BoardFor("nor-16m"));
    board.SetFlash(Image(300));

    // Programming nothing would erase what the board holds and still report success.
    const ProcessResult run = Program(scratch, board.DevicePath(), file.string());
    ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(FailureLine(run).find("empty.bin is empty"), std::string::npos);
    EXPECT_EQ(board.PacketsServed(), 0u);

    spartanConfig engine;
    engine.fileLength = 123;
    EXPECT_EQ(engine.LoadFile(WidePath(file.string()).c_str()), 0u);
    EXPECT_EQ(engine.fileLength, 0);
}

struct SizeCase {
    const char* name;
    std::size_t size;
    bool noted; // the command line says that only the first 2 MiB are written
};

class FileSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileSize, LoadsAtMostTwoMebibytesAndTheCommandLineSaysWhenItCutsTheFile) {
    const SizeCase& c = GetParam();
    Scratch scratch;
    const Bytes image = Image(c.size, 9);
    const fs::path file = scratch.Write("big.bin", image);

    spartanConfig engine;
    ASSERT_EQ(engine.LoadFile(WidePath(file.string()).c_str()), 0u);
    EXPECT_EQ(engine.fileLength, 2097152);
    EXPECT_TRUE(
        std::equal(engine.fileBuffer.get(), engine.fileBuffer.get() + 2097152, image.begin()));

    // The file is looked at before the port: an absent one keeps this quick.
    const ProcessResult run = Program(scratch, "/dev/ttyACM77", file.string());
    ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, 3) << run.err;
    const bool noted =
        run.err.find("only the first 2,097,152 bytes are written") != std::string::npos;
    EXPECT_EQ(noted, c.noted) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Limit, FileSize,
                         ::testing::Values(SizeCase{"Exactly2MiB", 2097152, false},
                                           SizeCase{"OneByteMore", 2097153, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace faults
