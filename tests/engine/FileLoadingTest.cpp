// Loading the configuration file into the engine's file buffer.
#include "Accounts.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace enginetest;

namespace {

// 2 × 1024 × 1024, the most the file buffer takes.
constexpr std::size_t kMiB2 = 2097152;

class LoadFile : public ::testing::Test {
protected:
    std::uint32_t Load(const std::filesystem::path& path) {
        // LoadFile takes a wide path, so the filesystem path is passed as a wstring.
        return engine.LoadFile(path.wstring().c_str());
    }
    Bytes Buffer(std::size_t from, std::size_t count) const {
        // Reads fileBuffer directly; from + count must stay inside the buffer.
        return Bytes(engine.fileBuffer.get() + from, engine.fileBuffer.get() + from + count);
    }

    Scratch dir;
    RecordingEngine engine;
};

struct SizeCase {
    std::size_t fileSize;
    // The fileLength expected after the load.
    std::int32_t loaded;
};
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.fileSize << " bytes";
}

class LoadFileSizes : public LoadFile, public ::testing::WithParamInterface<SizeCase> {};

// The buffer takes at most 2 MiB (the whole file's size is weighed against the chip:
// BoardSessionTest's ImageFit).
TEST_P(LoadFileSizes, ReadsUpToTwoMebibytes) {
    const Bytes contents = Pattern(GetParam().fileSize, 1);
    ASSERT_EQ(Load(dir.Write("image.bin", contents)), 0u);
    EXPECT_EQ(engine.fileLength, GetParam().loaded);
    EXPECT_TRUE(std::equal(contents.begin(), contents.begin() + GetParam().loaded,
                           engine.fileBuffer.get()));
}

// Cases around the limit: empty and one byte, 64 KiB + 1, exactly 2 MiB, one byte over (cut to 2
// MiB) and far over.
INSTANTIATE_TEST_SUITE_P(Sizes, LoadFileSizes,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{1, 1}, SizeCase{65537, 65537},
                                           SizeCase{kMiB2, kMiB2}, SizeCase{kMiB2 + 1, kMiB2},
                                           SizeCase{3000000, kMiB2}));

TEST_F(LoadFile, AShorterFileLeavesTheLongerOnesTailInTheBuffer) {
    const Bytes longer = Pattern(5000, 2);
    const Bytes shorter = Pattern(1000, 3);
    ASSERT_EQ(Load(dir.Write("long.bin", longer)), 0u);
    // The second load writes only its 1000 bytes, so bytes 1000 to 4999 still hold the longer
    // file's tail.
    ASSERT_EQ(Load(dir.Write("short.bin", shorter)), 0u);
    EXPECT_EQ(engine.fileLength, 1000);
    EXPECT_EQ(Buffer(0, 1000), shorter);
    EXPECT_EQ(Buffer(1000, 4000), Bytes(longer.begin() + 1000, longer.end()));
}

TEST_F(LoadFile, ReadsAFileThatComesInPieces) {
    // A /proc file is a regular file whose reads return at most a page each.
    const char* path = "/proc/kallsyms";
    std::ifstream in(path, std::ios::binary);
    Bytes expected;
    // Reads at most 2 MiB through the stream to learn what LoadFile should see; under two pages a
    // single read could return all, so the test skips.
    std::copy_n(std::istreambuf_iterator<char>(in), kMiB2, std::back_inserter(expected));
    if (expected.size() < 2 * 4096) {
        GTEST_SKIP() << path << " is too small here";
    }
    ASSERT_EQ(Load(path), 0u);
    EXPECT_EQ(engine.fileLength, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Buffer(0, expected.size()), expected);
}

TEST_F(LoadFile, NamesOutsideAsciiWorkWhateverTheLocale) {
    // The C locale maps no multibyte characters, so the load must succeed without relying on
    // locale conversion of the wide name.
    std::setlocale(LC_ALL, "C");
    const Bytes contents = Pattern(300, 4);
    dir.Write("конфигурация-日本-😀.bin", contents);
    // The wide name is built apart from the narrow one used to write the file, so both spellings
    // must reach the same file.
    const std::wstring name = (dir.Path().wstring() + L"/конфигурация-日本-😀.bin");
    ASSERT_EQ(engine.LoadFile(name.c_str()), 0u);
    EXPECT_EQ(engine.fileLength, 300);
    EXPECT_EQ(Buffer(0, 300), contents);
}

struct FailureCase {
    const char* name;
    // Builds the path that should fail, inside the test's scratch folder where needed.
    std::function<std::filesystem::path(const Scratch&)> make;
    std::uint32_t error;
};
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadFileFailures : public LoadFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFileFailures, GiveTheErrorAndKeepTheEarlierFile) {
    const Bytes earlier = Pattern(1000, 5);
    // A good load first, so the test can show that the failing load leaves the earlier length and
    // bytes in place.
    ASSERT_EQ(Load(dir.Write("earlier.bin", earlier)), 0u);
    const std::filesystem::path path = GetParam().make(dir);
    EXPECT_EQ(engine.LoadFile(path.wstring().c_str()), GetParam().error);
    EXPECT_EQ(engine.fileLength, 1000);
    EXPECT_EQ(Buffer(0, 1000), earlier);
}

// A FIFO and /dev/zero are not regular files and are expected to give EINVAL, a directory EISDIR.
INSTANTIATE_TEST_SUITE_P(
    Paths, LoadFileFailures,
    ::testing::Values(
        FailureCase{"Missing", [](const Scratch& d) { return d.Path() / "missing.bin"; }, ENOENT},
        FailureCase{"EmptyName", [](const Scratch&) { return std::filesystem::path(); }, ENOENT},
        FailureCase{"Directory", [](const Scratch& d) { return d.Path(); }, EISDIR},
        FailureCase{"Fifo",
                    [](const Scratch& d) {
                        const auto fifo = d.Path() / "fifo";
                        mkfifo(fifo.c_str(), 0600);
                        return fifo;
                    },
                    EINVAL},
        FailureCase{"Device", [](const Scratch&) { return std::filesystem::path("/dev/zero"); },
                    EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadFile, AnUnreadableFileGivesItsError) {
    std::string why;
    // Gives a user id to run as, or leaves the reason in why when there is none.
    const std::optional<unsigned> user = testsupport::UnprivilegedUser(why);
    if (!user) {
        GTEST_SKIP() << why;
    }
    const auto path = dir.Write("locked.bin", Pattern(10, 6));
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // Root reads every file: the engine reads it as a user without rights, who may enter the
    // folder but not read the file.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::others_exec);
    const std::wstring name = path.wstring();
    // The check runs inside the lambda as that user, with its own spartanConfig rather than the
    // fixture's engine.
    EXPECT_TRUE(testsupport::HoldsForUser(*user, [&name] {
        spartanConfig reader;
        return reader.LoadFile(name.c_str()) == EACCES;
    })) << "LoadFile did not give EACCES";
}

}  // namespace
