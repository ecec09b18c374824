// Files written whole or not at all: a link at the path, a write cut short, a full disk and a
// read-only one each leave what was there, and the failure names the file and the reason.
#include "files/WholeFile.h"
#include "commands/OutputFile.h"

#include "Scratch.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Scratch;

namespace {

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Put(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Runs `step` in a forked child (limits and mounts stay there); its return is the exit status.
int InChild(const std::function<int()>& step) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(step());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

constexpr int kNoMount = 99;

// A tmpfs of `bytes` on `folder`, in a mount namespace of this child's own.
bool MountSmallDisk(const fs::path& folder, std::size_t bytes, unsigned long flags = 0) {
    if (unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount: a user namespace of its own, the user's ids kept as they
        // are, so that the files stay the user's.
        const uid_t user = getuid();
        const gid_t group = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << user << ' ' << user << " 1";
        std::ofstream("/proc/self/gid_map") << group << ' ' << group << " 1";
    }
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string size = "size=" + std::to_string(bytes) + ",mode=0777";
    return mount("ostrum-test", folder.c_str(), "tmpfs", flags, size.c_str()) == 0;
}

TEST(WholeFile, ALinkAtThePathIsReplacedNeverFollowed) {
    Scratch scratch;
    const fs::path victim = scratch.Path("victim.txt");
    const fs::path output = scratch.Path("flash.bin");
    Put(victim, "not to be touched");
    fs::create_symlink(victim, output);

    ASSERT_EQ(WriteWholeFile(output.string(), "flash contents"), 0);

    EXPECT_EQ(Contents(victim), "not to be touched");
    EXPECT_FALSE(fs::is_symlink(output));
    EXPECT_EQ(Contents(output), "flash contents");
}

TEST(WholeFile, AReplacedFileKeepsItsPermissions) {
    Scratch scratch;
    const fs::path output = scratch.Path("flash.bin");
    Put(output, "old");
    fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_EQ(WriteWholeFile(output.string(), "new"), 0);

    EXPECT_EQ(fs::status(output).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WholeFile, AWriteCutShortLeavesTheOldFileAndNoLeftovers) {
    Scratch scratch;
    const fs::path folder = scratch.Path("out");
    fs::create_directory(folder);
    const fs::path output = folder / "flash.bin";
    Put(output, "the last dump");

    // The file size limit ends the write after 4 KiB, as a process stopped halfway would.
    const int status = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        return WriteWholeFile(output.string(), std::string(64 * 1024, 'x'));
    });

    EXPECT_EQ(status, EFBIG);
    EXPECT_EQ(Contents(output), "the last dump");
    EXPECT_EQ(EntriesIn(folder), 1u);
}

// A tmpfs of 16 KiB in a mount namespace of the test's own; where the system allows no mount,
// /dev/full stands for the full disk and the test says so.
TEST(WholeFile, AFullDiskOrAReadOnlyOneLeavesTheOldFileAndSaysWhy) {
    Scratch scratch;
    const fs::path folder = scratch.Path("disk");
    fs::create_directory(folder);
    const std::string output = (folder / "flash.bin").string();

    const int status = InChild([&]() -> int {
        if (!MountSmallDisk(folder, 16 * 1024)) {
            return kNoMount;
        }
        Put(output, "the last dump");
        const std::vector<std::uint8_t> image(64 * 1024, 0xA5);
        const auto full = WriteOutputFile("write the file", output, image.data(), image.size());
        if (!full || full->reason != output + ": " + std::strerror(ENOSPC) ||
            Contents(output) != "the last dump" || EntriesIn(folder) != 1) {
            return 1;
        }
        if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return kNoMount;
        }
        const auto readOnly = WriteOutputFile("write the file", output,
                                              reinterpret_cast<const std::uint8_t*>("new"), 3);
        if (!readOnly || readOnly->reason != output + ": " + std::strerror(EROFS) ||
            Contents(output) != "the last dump") {
            return 2;
        }
        return 0;
    });

    if (status == kNoMount) {
        // No mount allowed here: /dev/full stands for the full disk, which shows the words
        // (a device takes the bytes itself, so it cannot show the old file kept).
        const std::vector<std::uint8_t> image(4096, 0xA5);
        const auto full = WriteOutputFile("write the file", "/dev/full", image.data(), 4096);
        ASSERT_TRUE(full);
        EXPECT_EQ(full->reason, std::string("/dev/full: ") + std::strerror(ENOSPC));
        std::printf("full disk: /dev/full (no tmpfs can be mounted here)\n");
        RecordProperty("full_disk", "/dev/full");
        return;
    }
    std::printf("full disk: a tmpfs of 16 KiB in a mount namespace of the test's own\n");
    RecordProperty("full_disk", "tmpfs");
    EXPECT_EQ(status, 0) << "1: the full disk, 2: the read-only disk, else errno " << status;
}

TEST(WholeFile, AFolderAtThePathIsRefusedBeforeAnyWork) {
    Scratch scratch;
    EXPECT_EQ(WholeFileProblem(scratch.Path().string()), EISDIR);
    EXPECT_EQ(WholeFileProblem(scratch.Path("no such folder/flash.bin").string()), ENOENT);
    EXPECT_EQ(WholeFileProblem(scratch.Path("flash.bin").string()), 0);
}

TEST(WholeFile, ADeviceTakesTheBytesItself) {
    EXPECT_EQ(WriteWholeFile("/dev/null", "flash contents"), 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

} // namespace
