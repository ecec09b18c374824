// A whole configuration run through the Windows serial code: the engine's public operations in
// the window's order, against the board behind the COM port.
#include "ComPortEnvironment.h"
#include "engine/spartanConfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Only log lines are kept; the other hooks stay as the engine defines them.
class LoggingEngine : public spartanConfig {
public:
    void AddLog(const std::wstring& message) override { lines.push_back(message); }
    std::vector<std::wstring> lines;
};

TEST(ConfigurationRunComPort, ProgramsVerifiesAndRestartsTheFpga) {
    REQUIRE_BOARD_PORT();
    const std::filesystem::path image =
        std::filesystem::temp_directory_path() / "ostrum-run-image.bin";
    // 70000 bytes from a Mersenne Twister seeded with 7, so every run writes the same image; each
    // output is truncated to a char.
    std::vector<char> bytes(70000);
    std::mt19937 random(7);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));

    LoggingEngine engine;
    // 0 means opened; the number comes from OSTRUM_TEST_PORT, 5 for "COM5".
    ASSERT_EQ(engine.OpenPort(wintest::BoardPortNumber()), 0u);
    // The run is bracketed by SPISetIOValue(1, 4, 0) before it and (1, 4, 1) after verification,
    // in the window's order.
    EXPECT_EQ(engine.SPISetIODirection(1, 4, 0), 0u);
    EXPECT_EQ(engine.SPISetIOValue(1, 4, 0), 0u);
    EXPECT_EQ(engine.SPIOpen(1), 0u);
    EXPECT_EQ(engine.LoadFile(image.c_str()), 0u);
    EXPECT_EQ(engine.ConfigureBoard(1), 0u);
    EXPECT_EQ(engine.VerifyConfiguration(1), 0u);
    EXPECT_EQ(engine.SPISetIOValue(1, 4, 1), 0u);
    engine.ClosePort();
    EXPECT_FALSE(engine.PortIsOpen());
    // Exactly these two lines in this order; any other message fails the test.
    EXPECT_EQ(engine.lines, (std::vector<std::wstring>{L"Erasing flash sectors", L"Programming flash"}));
    std::filesystem::remove(image);
}

TEST(ConfigurationRunComPort, AnAbsentPortFailsToOpen) {
    spartanConfig engine;
    // COM199 is expected not to exist, so OpenPort returns the system's error number 2.
    EXPECT_EQ(engine.OpenPort(199), 2u); // ERROR_FILE_NOT_FOUND
    EXPECT_FALSE(engine.PortIsOpen());
}

} // namespace
