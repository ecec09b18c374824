// LoadFile on Windows: CreateFileW with write sharing only and one ReadFile of at most 2 MiB.
#include "engine/spartanConfig.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The engine, with the buffer and length LoadFile fills in view.
struct LoadingEngine : spartanConfig {
    using spartanConfig::fileBuffer;
    using spartanConfig::fileLength;
};

// The folder name carries the process id so that suites running at the same time do not share
// files; TearDown removes it and ignores errors.
class FileLoadingWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        directory = fs::temp_directory_path() /
                    ("ostrum-load-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(directory);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // A file of `size` bytes, byte i being (i * 7 + seed) mod 256.
    fs::path Write(const std::wstring& name, std::size_t size, int seed = 0) {
        const fs::path path = directory / name;
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(size));
        return path;
    }

    // Reads the raw buffer, including bytes past fileLength that a previous load left there.
    std::uint8_t At(std::size_t offset) const { return engine.fileBuffer.get()[offset]; }

    fs::path directory;
    LoadingEngine engine;
};

// 2097152 is 2 MiB: a file one byte longer still loads, cut to 2 MiB, and an empty file loads with
// length 0. For size 1000 and seed 3, the last byte is (999 * 7 + 3) & 0xFF = 6996 & 0xFF = 84.
TEST_F(FileLoadingWin32, LengthsUpToTheBufferAndBeyond) {
    struct Case {
        std::size_t size;
        std::int32_t expectedLength;
    };
    for (const Case& c : {Case{0, 0}, Case{1000, 1000}, Case{2097152, 2097152},
                          Case{2097153, 2097152}}) {
        SCOPED_TRACE(c.size);
        const fs::path path = Write(L"image.bin", c.size, 3);
        ASSERT_EQ(engine.LoadFile(path.c_str()), 0u);
        EXPECT_EQ(engine.fileLength, c.expectedLength);
        if (c.size > 0) {
            EXPECT_EQ(At(0), 3);
            EXPECT_EQ(At(static_cast<std::size_t>(c.expectedLength) - 1),
                      static_cast<std::uint8_t>(((c.expectedLength - 1) * 7 + 3) & 0xFF));
        }
    }
}

// The buffer is not cleared between loads: bytes from 1000 on keep the first file's seed-1 values,
// so byte 1000 is 7001 & 0xFF = 89.
TEST_F(FileLoadingWin32, AShorterFileLeavesTheTailOfTheLongerOne) {
    ASSERT_EQ(engine.LoadFile(Write(L"long.bin", 5000, 1).c_str()), 0u);
    ASSERT_EQ(engine.LoadFile(Write(L"short.bin", 1000, 2).c_str()), 0u);
    EXPECT_EQ(engine.fileLength, 1000);
    EXPECT_EQ(At(999), static_cast<std::uint8_t>((999 * 7 + 2) & 0xFF));
    EXPECT_EQ(At(1000), static_cast<std::uint8_t>((1000 * 7 + 1) & 0xFF));
    EXPECT_EQ(At(4999), static_cast<std::uint8_t>((4999 * 7 + 1) & 0xFF));
}

TEST_F(FileLoadingWin32, APathOutsideTheAnsiCodePageOpens) {
    // The name mixes Cyrillic, Latin, the euro sign and a CJK character, which no single ANSI code
    // page holds, so only a wide-character open finds the file.
    const fs::path path = Write(L"\u043e\u0431\u0440\u0430\u0437-\u00fc-\u20ac-\u4e2d.bin", 300);
    ASSERT_EQ(engine.LoadFile(path.c_str()), 0u);
    EXPECT_EQ(engine.fileLength, 300);
}

// Each failure returns the system's error number and leaves fileLength at the 1234 of the last
// successful load.
TEST_F(FileLoadingWin32, FailuresGiveTheSystemsNumberAndKeepTheLength) {
    ASSERT_EQ(engine.LoadFile(Write(L"first.bin", 1234).c_str()), 0u);
    const fs::path missing = directory / L"missing.bin";
    EXPECT_EQ(engine.LoadFile(missing.c_str()), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(engine.LoadFile(L""), 0u); // no file chosen yet
    EXPECT_NE(engine.LoadFile(nullptr), 0u);
    // Opening a directory as a file is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(engine.LoadFile(directory.c_str()), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    // A device would block the read: refused before it.
    EXPECT_EQ(engine.LoadFile(L"NUL"), static_cast<std::uint32_t>(ERROR_BAD_FILE_TYPE));
    EXPECT_EQ(engine.fileLength, 1234);
}

TEST_F(FileLoadingWin32, AFileHeldOpenForReadingIsASharingViolation) {
    const fs::path path = Write(L"held.bin", 100);
    // The holder has the file open for reading. The engine's open shares only writing, so it
    // conflicts with that read access until the handle is closed.
    const HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(engine.LoadFile(path.c_str()), static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
    CloseHandle(holder);
    EXPECT_EQ(engine.LoadFile(path.c_str()), 0u);
}

} // namespace
