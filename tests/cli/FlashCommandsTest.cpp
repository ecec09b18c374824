// verify, read and info against a virtual board: built from the engine's operations, they hold
// the FPGA in restart while they use the flash and restart it when they are done.
#include "CliTestSupport.h"
#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Builds a virtual board from a chip name and a flash image. The rfind at position 0 is a prefix
// test, so powerOfTwoPages is set only for chips whose name starts with "dataflash"; other chips
// keep the BoardOptions default. DataFlash boards get 512-byte pages unless a test passes false.
sim::VirtualBoard PreloadedBoard(const std::string& chip, const std::vector<std::uint8_t>& image,
                                 std::optional<bool> powerOfTwoPages = true) {
    sim::BoardOptions options;
    options.chip = chip;
    options.image = image;
    if (chip.rfind("dataflash", 0) == 0) {
        options.powerOfTwoPages = powerOfTwoPages;
    }
    return sim::VirtualBoard(options);
}

using VerifyCommand = CliTest;

TEST_F(VerifyCommand, MatchingFlashSucceedsAndRestartsTheFpga) {
    const std::vector<std::uint8_t> image = Image(10000);
    sim::VirtualBoard board = PreloadedBoard("nor-16m", image);
    const std::string file = WriteScratch("design.bin", image);

    // The counted byte total is printed with a thousands separator (10,000). One restart after the
    // command shows the FPGA is handed back even when verify succeeds.
    const FlashRun run = Flash({"--port", board.DevicePath(), "verify", file});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "The flash matches " + file + ": 10,000 bytes from address 0.\n");
    EXPECT_EQ(board.Fpga().restarts, 1u);
    EXPECT_TRUE(board.Fpga().configured);
}

TEST_F(VerifyCommand, DifferingFlashGivesItsFirstAddressAndStillRestartsTheFpga) {
    std::vector<std::uint8_t> image = Image(10000);
    sim::VirtualBoard board = PreloadedBoard("dataflash-2m", image);
    // The bits are flipped after the board is preloaded, so the file differs from the flash at
    // 4321 and at 9000. Only the first is reported: 4321 is 0x10E1, shown as six hex digits.
    image[4321] ^= 0x10;
    image[9000] ^= 0x01;
    const std::string file = WriteScratch("design.bin", image);

    // With --json the summary goes to stdout while the failure line is checked on its own. Exit
    // code 1 marks a mismatch, unlike the 2 that the usage failures in this file give.
    const FlashRun run = Flash({"--json", "--port", board.DevicePath(), "verify", file});

    EXPECT_EQ(run.exitCode, 1);
    ExpectFailureLine(run, {"differs from " + file, "at address 0x0010E1"});
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["first_difference"], 4321);
    EXPECT_EQ(summary["chip"]["name"], "AT45DB021");
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

TEST_F(VerifyCommand, MissingFileTouchesNoBoard) {
    sim::VirtualBoard board = PreloadedBoard("nor-16m", {});
    // The input file is checked before the port is opened, so the board serves zero packets.
    const FlashRun run = Flash({"--port", board.DevicePath(), "verify", ScratchPath("none")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(board.PacketsServed(), 0u);
}

using ReadCommand = CliTest;

TEST_F(ReadCommand, SavesWhatProgramWrote) {
    sim::BoardOptions options;
    options.chip = "nor-1m";
    sim::VirtualBoard board(options);
    const std::vector<std::uint8_t> image = Image(40000, 7);
    // program runs as a separate command first, so the restart count below covers both commands,
    // one restart each.
    ASSERT_EQ(
        Flash({"--port", board.DevicePath(), "program", WriteScratch("in.bin", image)}).exitCode,
        0);

    const std::string saved = ScratchPath("out.bin");
    const FlashRun run = Flash({"--port", board.DevicePath(), "read", saved, "--length", "40000"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadScratch(saved), image);
    EXPECT_EQ(run.out, "Read 40,000 bytes of the flash into " + saved + ".\n");
    EXPECT_EQ(board.Fpga().restarts, 2u);
    EXPECT_TRUE(board.Fpga().configured);
}

TEST_F(ReadCommand, WholeChipByDefault) {
    const std::vector<std::uint8_t> image = Image(1000);
    sim::VirtualBoard board = PreloadedBoard("nor-1m", image);
    const std::string saved = ScratchPath("chip.bin");

    // Without --length, read saves the whole chip: 131,072 bytes on nor-1m. The comparison is with
    // board.Flash(), so the bytes past the 1,000-byte image count too.
    const FlashRun run = Flash({"--port", board.DevicePath(), "read", saved});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::uint8_t> contents = ReadScratch(saved);
    ASSERT_EQ(contents.size(), 131072u);
    EXPECT_EQ(contents, board.Flash());
}

// K and M count 1,024 and 1,048,576 bytes, in either case.
TEST_F(ReadCommand, ALengthInKOrMIsThatManyBytes) {
    const std::vector<std::uint8_t> image = Image(131072, 3);
    sim::VirtualBoard board = PreloadedBoard("nor-1m", image);
    // "64K" gives 64 × 1,024 = 65,536 and "2k" gives 2 × 1,024 = 2,048, which shows that both
    // cases are accepted. Each length writes its own file so one result cannot mask another.
    for (const auto& [length, bytes] :
         std::vector<std::pair<std::string, std::size_t>>{{"64K", 65536}, {"2k", 2048}}) {
        const std::string saved = ScratchPath("out-" + length + ".bin");
        const FlashRun run =
            Flash({"--port", board.DevicePath(), "read", saved, "--length", length});
        EXPECT_EQ(run.exitCode, 0) << length << ": " << run.err;
        EXPECT_EQ(ReadScratch(saved),
                  std::vector<std::uint8_t>(image.begin(), image.begin() + bytes))
            << length;
    }
}

TEST_F(ReadCommand, LengthBeyondTheChipIsAUsageError) {
    sim::VirtualBoard board = PreloadedBoard("nor-1m", {});
    // 200,000 is more than the 131,072 bytes of the nor-1m chip. The limit depends on the chip, so
    // the board is reached (one restart), unlike the checks on the file.
    const FlashRun run =
        Flash({"--port", board.DevicePath(), "read", ScratchPath("out.bin"), "--length", "200000"});
    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureLine(run, {"more than the M45PE10 holds (131,072 bytes)"});
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

TEST_F(ReadCommand, UnwritableFileTouchesNoBoard) {
    sim::VirtualBoard board = PreloadedBoard("nor-1m", {});
    // An output path that cannot be created fails before any packet is sent.
    const FlashRun run =
        Flash({"--port", board.DevicePath(), "read", ScratchPath("no/such/dir/out.bin")});
    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureLine(run, {"write the file"});
    EXPECT_EQ(board.PacketsServed(), 0u);
}

using InfoCommand = CliTest;

TEST_F(InfoCommand, DescribesASerialNorChip) {
    // A 300-byte Image is not a configuration stream whose packets can be walked, so the contents
    // line gives the part as unknown along with where the walk stopped. 2,097,152 bytes is 16
    // Mbit.
    sim::VirtualBoard board = PreloadedBoard("nor-16m", Image(300));
    const FlashRun run = Flash({"--port", board.DevicePath(), "info"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                  "Flash chip:     M25P16, 16-Mbit serial NOR flash",
                                  "Identity bytes: 20 20 15",
                                  "Family:         3 (serial NOR)",
                                  "Size:           2,097,152 bytes",
                                  "Page size:      256 bytes",
                                  "Contents:       configuration, part unknown: the walk "
                                  "stopped: the Type 2 packet at 0x8 follows no Type 1 packet "
                                  "that names its register",
                              }));
    EXPECT_EQ(board.Fpga().restarts, 1u);
    EXPECT_TRUE(board.Fpga().configured);
}

TEST_F(InfoCommand, ReportsTheDataFlashPageMode) {
    // In standard page mode the tool still uses 4,096 pages of 512 bytes (2,097,152 bytes). The
    // chip's full 528-byte pages hold 4,096 × 528 = 2,162,688 bytes, and info reports both.
    sim::VirtualBoard standard = PreloadedBoard("dataflash-16m", {}, false);
    const FlashRun run = Flash({"--port", standard.DevicePath(), "info"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Page size:      528 bytes"), std::string::npos) << run.out;
    // Both sizes: what the tool uses, and what the chip holds in its standard pages.
    EXPECT_NE(run.out.find("Size:           2,097,152 bytes in 4,096 pages of 512, as the tool "
                           "uses the chip (2,162,688 in its standard 528-byte pages)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Page mode:      standard pages"), std::string::npos);

    sim::VirtualBoard powerOfTwo = PreloadedBoard("dataflash-16m", {}, true);
    // In power-of-two mode the JSON page size is 512 and power_of_two_pages is true.
    const FlashRun json = Flash({"--port", powerOfTwo.DevicePath(), "--json", "info"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json summary = nlohmann::json::parse(json.out);
    EXPECT_EQ(summary["chip"]["identity"], "1F 26 00");
    EXPECT_EQ(summary["chip"]["page_size"], 512);
    EXPECT_EQ(summary["chip"]["power_of_two_pages"], true);
}

} // namespace
