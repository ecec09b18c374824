#include "CliTestSupport.h"

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

std::vector<std::uint8_t> SampleImage(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> image(size);
    std::mt19937 random(seed);
    for (auto& byte : image) {
        byte = static_cast<std::uint8_t>(random());
    }
    const std::uint8_t header[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    for (std::size_t i = 0; i < sizeof header && i < size; ++i) {
        image[i] = header[i];
    }
    return image;
}

void CliTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "ostrum-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    portDirectory = scratch / "ports";
    fs::create_directories(portDirectory);
}

void CliTest::TearDown() {
    std::error_code error;
    fs::remove_all(scratch, error);
}

FlashRun CliTest::Flash(const std::vector<std::string>& arguments, int timeoutSeconds) const {
    FlashRun run =
        RunFlash(arguments, {{"OSTRUM_PORT_DIR", portDirectory.string()}}, timeoutSeconds);
    EXPECT_FALSE(run.timedOut) << "ostrum-flash did not finish";
    return run;
}

std::string CliTest::WriteScratch(const std::string& name,
                                  const std::vector<std::uint8_t>& bytes) const {
    const fs::path path = scratch / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::vector<std::uint8_t> CliTest::ReadScratch(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void CliTest::Register(int number, const std::string& device) const {
    fs::create_symlink(device, portDirectory / ("COM" + std::to_string(number)));
}

void ExpectFailureLine(const FlashRun& run, const std::vector<std::string>& fragments) {
    int failureLines = 0;
    for (const std::string& line : Lines(run.err)) {
        if (line.rfind("ostrum-flash: ", 0) != 0 || line.find(" failed: ") == std::string::npos) {
            continue;
        }
        ++failureLines;
        for (const std::string& fragment : fragments) {
            EXPECT_NE(line.find(fragment), std::string::npos)
                << "\"" << fragment << "\" missing from: " << line;
        }
    }
    EXPECT_EQ(failureLines, 1) << run.err;
}
