// Files a user may choose instead of a configuration image, as ostrum-flash answers them: what it
// cannot use is refused with exit code 2 and a message that says why, before the board is
// touched (a file larger than the chip is the engine's to refuse, at the board:
// tests/cli/ImageFileCommandTest). How the engine
// loads each kind of file is LoadFile's test (tests/engine/FileLoadingTest); the window's run
// ending at "LoadFile faild..." is the window's (tests/app/ProgramTest).
#include "Accounts.h"
#include "Boards.h"
#include "FlashProgram.h"
#include "Images.h"
#include "Scratch.h"

#include "sim/VirtualBoard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace faults {
namespace {

namespace fs = std::filesystem;
using namespace testsupport;

constexpr std::size_t kTwoMiB = 2097152;

struct FileCase {
    const char* name;
    std::function<fs::path(const Scratch&)> choose; // the file chosen
    int exitCode;
    std::vector<std::string> said; // fragments of stderr
    bool withoutRights = false;    // chosen by a user without root's rights
    bool atAbsentPort = false;     // the port is absent, which keeps a 2 MiB case quick
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class BadFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(BadFile, IsRefusedBeforeTheBoardIsTouchedOrSaysWhatIsWritten) {
    const FileCase& c = GetParam();
    Scratch scratch;
    ChildOptions options;
    options.timeoutSeconds = 20;
    if (c.withoutRights && geteuid() == 0) { // else this process has no rights to drop
        std::string why;
        options.runAsUser = UnprivilegedUser(why);
        if (!options.runAsUser) {
            GTEST_SKIP() << why;
        }
    }
    const fs::path file = c.choose(scratch);
    sim::VirtualBoard board(BoardFor("nor-16m"));
    const std::string port = c.atAbsentPort ? scratch.Path("ttyGONE").string() : board.DevicePath();

    const FlashRun run = RunFlash({"--port", port, "program", file.string()}, options);

    ExpectNoCrash(run);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 2) {
        ExpectFailureLine(run, c.said);
        EXPECT_EQ(board.PacketsServed(), 0u) << "the board was touched for a file it cannot use";
    } else {
        for (const std::string& fragment : c.said) {
            EXPECT_NE(run.err.find(fragment), std::string::npos) << fragment << "\n" << run.err;
        }
    }
    if (c.exitCode == 0) {
        const Bytes image = Scratch::Read(file);
        const Bytes flash = board.Flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFile,
    ::testing::Values(
        FileCase{"Missing",
                 [](const Scratch& s) { return s.Path("missing.bin"); },
                 2,
                 {"missing.bin: No such file or directory", "[step: load the file"}},
        FileCase{"EmptyName", [](const Scratch&) { return fs::path(); }, 2,
                 {"the file name is empty"}},
        FileCase{"Directory",
                 [](const Scratch& s) {
                     fs::create_directory(s.Path("folder.bin"));
                     return s.Path("folder.bin");
                 },
                 2,
                 {"folder.bin: Is a directory"}},
        FileCase{"Fifo",
                 [](const Scratch& s) {
                     mkfifo(s.Path("pipe.bin").c_str(), 0600); // no writer, ever
                     return s.Path("pipe.bin");
                 },
                 2,
                 {"pipe.bin is not a regular file"}},
        FileCase{"Device", [](const Scratch&) { return fs::path("/dev/zero"); }, 2,
                 {"/dev/zero is not a regular file"}},
        // Programming nothing would erase what the board holds and still report success.
        FileCase{"Empty", [](const Scratch& s) { return s.Write("empty.bin", {}); }, 2,
                 {"empty.bin is empty"}},
        FileCase{"Unreadable",
                 [](const Scratch& s) {
                     const fs::path file = s.Write("secret.bin", Image(300));
                     fs::permissions(file, fs::perms::none);
                     // The folder is open to everyone: only the file is not.
                     fs::permissions(s.Path(), fs::perms::all & ~fs::perms::others_write &
                                                   ~fs::perms::group_write);
                     return file;
                 },
                 2,
                 {"secret.bin: Permission denied"},
                 true},
        FileCase{"Exactly2MiB",
                 [](const Scratch& s) { return s.Write("full.bin", Image(kTwoMiB, 9)); },
                 3,
                 {"is absent"},
                 false,
                 true},
        FileCase{"NameOutsideAscii",
                 [](const Scratch& s) {
                     return s.Write("конфигурация-設計-é.bin", Image(1300));
                 },
                 0,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace faults
