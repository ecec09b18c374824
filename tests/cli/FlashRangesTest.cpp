// Files at addresses and ranges of the flash, on a virtual board of each chip: program of
// several files keeps every other byte, the overlap and past-the-end refusals send no erase,
// verify, read and erase take ranges, and erase --all empties the chip.
#include "BoardTranscript.h"
#include "Boards.h"
#include "CliTestSupport.h"
#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

using testsupport::BoardFor;
using testsupport::Bytes;
using testsupport::Pattern;

struct RangeCase {
    std::string chip;
    int eraseAllOpcode; // what erase --all sends: one bulk erase, or one per erase unit
};

void PrintTo(const RangeCase& param, std::ostream* out) {
    *out << param.chip;
}

constexpr int kSectorErase = 0xD8;
constexpr int kBulkErase = 0xC7;
constexpr int kBlockErase = 0x50;

// Every opcode that erases or writes the array on either kind of chip.
bool Writes(int opcode) {
    static const std::vector<int> writing{0x02, 0x0A, 0xD8, 0xDB, 0xC7, 0x50, 0x81, 0x7C, 0x83,
                                          0x86, 0x88, 0x89, 0x58, 0x59, 0x82, 0x85, 0x94};
    return std::find(writing.begin(), writing.end(), opcode) != writing.end();
}

using testsupport::FlashOpcodes;

std::string Hex(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", address);
    return text;
}

// The first address where the flash differs from what it should hold.
::testing::AssertionResult Holds(const sim::VirtualBoard& board, const Bytes& expected) {
    const Bytes flash = board.Flash();
    const auto [at, _] = std::mismatch(flash.begin(), flash.end(), expected.begin());
    if (at == flash.end()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the flash differs at " << Hex(at - flash.begin());
}

class FlashRanges : public CliTest, public ::testing::WithParamInterface<RangeCase> {
protected:
    FlashRanges() : board(BoardFor(GetParam().chip)) { board.SetFlash(before); }

    // What one erase command clears: a serial NOR sector, a DataFlash block.
    std::uint32_t EraseUnit() const { return board.Chip().eraseSize; }
    std::uint32_t Size() const { return board.Chip().size; }

    // `bytes` written over `flash` at `address`.
    static void Put(Bytes& flash, std::uint32_t address, const Bytes& bytes) {
        std::copy(bytes.begin(), bytes.end(), flash.begin() + address);
    }

    FlashRun Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--port", board.DevicePath()});
        return Flash(arguments);
    }

    sim::VirtualBoard board;
    const Bytes before = Pattern(board.Chip().size, 5);
};

// A configuration at 0, data in another erase unit and data in the configuration's last one:
// every other byte of the flash stays as it was, and verify compares those ranges only.
TEST_P(FlashRanges, TwoImagesBesideTheConfigurationKeepEveryOtherByte) {
    const std::uint32_t unit = EraseUnit();
    const Bytes configuration = testsupport::Image(unit / 2 + 77, 2);
    const std::uint32_t inLastUnit = unit / 2 + unit / 8;
    const Bytes tail = Pattern(unit / 8, 3);
    const std::uint32_t elsewhere = Size() - unit / 2;
    const Bytes data = Pattern(unit / 4, 4);
    const std::string configurationFile = WriteScratch("design.bin", configuration);
    const std::string tailFile = WriteScratch("tail.bin", tail);
    const std::string dataFile = WriteScratch("data@1.bin", data);

    const FlashRun run =
        Run({"--json", "program", configurationFile, dataFile + "@" + Hex(elsewhere),
             tailFile + "@" + std::to_string(inLastUnit)});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    Bytes expected = before;
    Put(expected, 0, configuration);
    Put(expected, inLastUnit, tail);
    Put(expected, elsewhere, data);
    EXPECT_TRUE(Holds(board, expected));
    EXPECT_TRUE(board.Fpga().configured);
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["image"]["size"], configuration.size());
    EXPECT_EQ(summary["images"],
              nlohmann::json::parse(
                  R"([{"file":")" + configurationFile + R"(","address":0,"size":)" +
                  std::to_string(configuration.size()) + R"(},{"file":")" + dataFile +
                  R"(","address":)" + std::to_string(elsewhere) + R"(,"size":)" +
                  std::to_string(data.size()) + R"(},{"file":")" + tailFile + R"(","address":)" +
                  std::to_string(inLastUnit) + R"(,"size":)" + std::to_string(tail.size()) + "}]"));

    // A byte changed outside the files is not theirs to report; one inside is, by its file.
    board.SetFlash({0x00}, elsewhere - 1);
    const FlashRun same = Run({"verify", dataFile + "@" + Hex(elsewhere), configurationFile});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.out.find("The flash matches " + configurationFile + ": "), std::string::npos);
    EXPECT_NE(same.out.find("The flash matches " + dataFile + ": "), std::string::npos);
    EXPECT_NE(same.out.find(" bytes from address " + Hex(elsewhere) + ".\n"), std::string::npos)
        << same.out;
    board.SetFlash({static_cast<std::uint8_t>(~data[9])}, elsewhere + 9);
    const FlashRun differs = Run({"verify", configurationFile, dataFile + "@" + Hex(elsewhere)});
    EXPECT_EQ(differs.exitCode, 1);
    ExpectFailureLine(differs,
                      {"the flash differs from " + dataFile + " at address " + Hex(elsewhere + 9)});
}

// Refused before anything is erased, naming both files and their ranges; past the end needs
// the chip, so the board is asked, but the FPGA restarts from the flash as it was.
TEST_P(FlashRanges, OverlapAndPastTheEndAreRefusedWithNoErase) {
    const std::string first = WriteScratch("first.bin", Pattern(1000, 6));
    const std::string second = WriteScratch("second.bin", Pattern(1000, 7));

    const FlashRun overlap = Run({"program", first, second + "@999"});
    EXPECT_EQ(overlap.exitCode, 2);
    ExpectFailureLine(overlap, {first + " (0x000000 to 0x0003E7) and " + second +
                                    " (0x0003E7 to 0x0007CE) overlap",
                                "nothing was erased"});
    EXPECT_EQ(board.PacketsServed(), 0u);

    const std::uint32_t start = Size() - 500;
    const FlashRun past = Run({"program", first, second + "@" + std::to_string(start)});
    EXPECT_EQ(past.exitCode, 2);
    ExpectFailureLine(past, {second + " (" + Hex(start) + " to " + Hex(start + 999) +
                                 ") reaches past the end of the",
                             "nothing was erased"});
    const std::vector<int> opcodes = FlashOpcodes(board);
    EXPECT_TRUE(std::none_of(opcodes.begin(), opcodes.end(), Writes));
    EXPECT_TRUE(Holds(board, before));
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

// read and verify of a range, and an erase of a range that starts and ends inside erase units
// and programming units: the bytes around it stay.
TEST_P(FlashRanges, ReadVerifyAndEraseARange) {
    const std::uint32_t offset = EraseUnit() / 2 + 300;
    const std::uint32_t length = EraseUnit() / 2 + 1000;

    const std::string saved = ScratchPath("range.bin");
    const FlashRun read =
        Run({"read", saved, "--offset", Hex(offset), "--length", std::to_string(length)});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const Bytes range(before.begin() + offset, before.begin() + offset + length);
    EXPECT_EQ(ReadScratch(saved), range);
    const FlashRun verify = Run({"verify", saved + "@" + std::to_string(offset)});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;

    board.ClearTranscript();
    const FlashRun erase =
        Run({"erase", "--offset", std::to_string(offset), "--length", std::to_string(length)});
    ASSERT_EQ(erase.exitCode, 0) << erase.err;
    Bytes expected = before;
    std::fill_n(expected.begin() + offset, length, 0xFF);
    EXPECT_TRUE(Holds(board, expected));
    EXPECT_EQ(board.Fpga().restarts, 3u);

    const std::string tail = ScratchPath("tail.bin");
    const FlashRun rest = Run({"read", tail, "--offset", std::to_string(Size() - 100)});
    ASSERT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_EQ(ReadScratch(tail), Bytes(before.end() - 100, before.end()));

    // Past the largest chip's end the command line refuses it itself.
    board.ClearTranscript();
    const FlashRun past = Run({"erase", "--offset", std::to_string(Size() - 10), "--length", "11"});
    EXPECT_EQ(past.exitCode, 2);
    if (Size() < 2u << 20) {
        ExpectFailureLine(past, {"reaches past the end of the", "nothing was erased"});
    } else {
        EXPECT_NE(past.err.find("ends past the largest chip"), std::string::npos) << past.err;
    }
    const std::vector<int> opcodes = FlashOpcodes(board);
    EXPECT_TRUE(std::none_of(opcodes.begin(), opcodes.end(), Writes));
    EXPECT_TRUE(Holds(board, expected));
}

// The whole chip, by its bulk erase where it has one, else erase unit by unit; checked by
// reading back. A command the runner sends again after a failed answer may come twice.
TEST_P(FlashRanges, EraseAllEmptiesTheChip) {
    const FlashRun run = Run({"erase", "--all"});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Holds(board, Bytes(Size(), 0xFF)));
    const int opcode = GetParam().eraseAllOpcode;
    std::set<std::uint32_t> erased;
    for (const std::string& line : board.Transcript()) {
        const auto entry = nlohmann::json::parse(line);
        if (entry["type"] == "flash" && Writes(entry["opcode"].get<int>())) {
            EXPECT_EQ(entry["opcode"].get<int>(), opcode);
            erased.insert(entry["address"].get<std::uint32_t>());
        }
    }
    std::set<std::uint32_t> units;
    for (std::uint32_t at = 0; at < (opcode == kBulkErase ? 1 : Size()); at += EraseUnit()) {
        units.insert(at);
    }
    EXPECT_EQ(erased, units);
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryChip, FlashRanges,
                         ::testing::Values(RangeCase{"nor-1m", kSectorErase},
                                           RangeCase{"nor-16m", kBulkErase},
                                           RangeCase{"dataflash-2m", kBlockErase},
                                           RangeCase{"dataflash-16m", kBlockErase}),
                         [](const auto& info) {
                             std::string name = info.param.chip;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

using PlacedFiles = CliTest;

// Intel HEX text: one data record per 16 bytes at `address` on, after an extended linear
// address record.
std::string IntelHex(std::uint32_t address, const Bytes& data) {
    const auto record = [](std::uint16_t at, std::uint8_t type, const Bytes& bytes) {
        std::uint8_t sum = static_cast<std::uint8_t>(bytes.size() + (at >> 8) + at + type);
        char text[16];
        std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()), at,
                      type);
        std::string line = text;
        for (std::uint8_t byte : bytes) {
            std::snprintf(text, sizeof text, "%02X", byte);
            line += text;
            sum = static_cast<std::uint8_t>(sum + byte);
        }
        std::snprintf(text, sizeof text, "%02X\n", static_cast<std::uint8_t>(-sum));
        return line + text;
    };
    std::string hex = record(
        0, 4, {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)});
    for (std::size_t at = 0; at < data.size(); at += 16) {
        const Bytes piece(data.begin() + at, data.begin() + std::min(data.size(), at + 16));
        hex += record(static_cast<std::uint16_t>(address + at), 0, piece);
    }
    return hex + record(0, 1, {});
}

// An Intel HEX file goes from its lowest record address on and leaves the flash below it; it
// takes no @.
TEST_F(PlacedFiles, IntelHexGoesWhereItsRecordsSay) {
    sim::VirtualBoard board(BoardFor("nor-1m"));
    const Bytes before = Pattern(board.Chip().size, 8);
    board.SetFlash(before);
    const Bytes data = Pattern(100, 9);
    const std::string text = IntelHex(0x10010, data);
    const std::string file = WriteScratch("tables.hex", Bytes(text.begin(), text.end()));

    const FlashRun run = Flash({"--port", board.DevicePath(), "program", file});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    Bytes expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 0x10010);
    EXPECT_TRUE(Holds(board, expected));
    const FlashRun placed = Flash({"--port", board.DevicePath(), "program", file + "@0"});
    EXPECT_EQ(placed.exitCode, 2);
    ExpectFailureLine(placed, {file + " is Intel HEX, whose records say where its bytes go"});
}

// A DataFlash still in its standard pages does not take byte addresses: ranges are refused with
// nothing written.
TEST_F(PlacedFiles, StandardPageDataFlashRefusesRanges) {
    sim::BoardOptions options = BoardFor("dataflash-2m");
    options.powerOfTwoPages = false;
    sim::VirtualBoard board(options);
    const Bytes before = board.Flash();

    const FlashRun run =
        Flash({"--port", board.DevicePath(), "erase", "--offset", "1K", "--length", "1K"});

    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureLine(run, {"the DataFlash still uses its standard page size"});
    const std::vector<int> opcodes = FlashOpcodes(board);
    EXPECT_TRUE(std::none_of(opcodes.begin(), opcodes.end(), Writes));
    EXPECT_TRUE(Holds(board, before));
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

} // namespace
