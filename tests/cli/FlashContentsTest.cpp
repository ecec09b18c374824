// What the board's flash holds, as info tells it on each chip; and the part guard of program:
// a configuration for another part than the one the flash holds is refused before the first
// erase unless --force says otherwise.
#include "BoardTranscript.h"
#include "CliTestSupport.h"
#include "ImageFileBuilders.h"
#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using imagetest::Bytes;

sim::VirtualBoard BoardHolding(const std::string& chip, const Bytes& image) {
    sim::BoardOptions options{.chip = chip, .image = image};
    if (chip.rfind("dataflash", 0) == 0) {
        options.powerOfTwoPages = true;
    }
    return sim::VirtualBoard(options);
}

// 79,696 bytes: its end lies 1,872 bytes into a 4 KiB block, so each erase unit gives its own
// free_from.
const Bytes kXc3s200 = imagetest::ConfigurationStream({.fdriWords = 19900});

// "nor1m": a chip's name as a test's.
std::string ChipName(std::string chip) {
    chip.erase(std::remove(chip.begin(), chip.end(), '-'), chip.end());
    return chip;
}

struct ChipCase {
    const char* chip;
    std::uint32_t freeFrom; // the stream's end rounded up to the chip's erase unit
};

class InfoContents : public CliTest, public ::testing::WithParamInterface<ChipCase> {
protected:
    nlohmann::json Contents(const sim::VirtualBoard& board) const {
        const FlashRun run = Flash({"--port", board.DevicePath(), "--json", "info"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return nlohmann::json::parse(run.out)["contents"];
    }
};

TEST_P(InfoContents, TellsAConfigurationErasedFlashAndOtherData) {
    const ChipCase& c = GetParam();
    sim::VirtualBoard configured = BoardHolding(c.chip, kXc3s200);
    const FlashRun text = Flash({"--port", configured.DevicePath(), "info"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    char freeFrom[16];
    std::snprintf(freeFrom, sizeof freeFrom, "0x%06X", c.freeFrom);
    const std::string line = std::string("Contents:       configuration for XC3S200: 79,696 bytes, "
                                         "free from ") +
                             freeFrom;
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    EXPECT_EQ(Contents(configured), (nlohmann::json{{"kind", "configuration"},
                                                    {"part", "XC3S200"},
                                                    {"length", 79696},
                                                    {"free_from", c.freeFrom},
                                                    {"note", nullptr}}));
    EXPECT_EQ(configured.Fpga().restarts, 2u) << "info hands the board back";

    sim::VirtualBoard erased = BoardHolding(c.chip, {});
    const auto blank = Contents(erased);
    EXPECT_EQ(blank["kind"], "erased");
    EXPECT_EQ(blank["part"], nullptr);
    EXPECT_EQ(blank["free_from"], nullptr);

    sim::VirtualBoard data = BoardHolding(c.chip, testsupport::Pattern(50000, 7));
    EXPECT_EQ(Contents(data), (nlohmann::json{{"kind", "other"},
                                              {"part", nullptr},
                                              {"length", nullptr},
                                              {"free_from", nullptr},
                                              {"note", nullptr}}));
}

INSTANTIATE_TEST_SUITE_P(Chips, InfoContents,
                         ::testing::Values(ChipCase{"nor-1m", 131072}, ChipCase{"nor-16m", 131072},
                                           ChipCase{"dataflash-2m", 79872},
                                           ChipCase{"dataflash-16m", 81920}),
                         [](const auto& info) { return ChipName(info.param.chip); });

using InfoFile = CliTest;

// The file's own contents, counted in the board's erase units when a board is there; a stream
// that cannot be walked is a configuration whose part is unknown.
TEST_F(InfoFile, TellsWhatTheFileHolds) {
    const std::string file = WriteScratch("design.bin", kXc3s200);
    const FlashRun offline = Flash({"--json", "info", file});
    EXPECT_EQ(offline.exitCode, 0) << offline.err;
    const auto alone = nlohmann::json::parse(offline.out);
    EXPECT_EQ(alone["image"]["contents"]["part"], "XC3S200");
    EXPECT_EQ(alone["image"]["contents"]["free_from"], 131072) << "64 KiB without a chip";
    EXPECT_EQ(alone["contents"], nullptr);

    sim::VirtualBoard board = BoardHolding("dataflash-16m", {});
    const auto onBoard =
        nlohmann::json::parse(Flash({"--port", board.DevicePath(), "--json", "info", file}).out);
    EXPECT_EQ(onBoard["image"]["contents"]["free_from"], 81920) << "the chip's 4 KiB blocks";
    EXPECT_EQ(onBoard["contents"]["kind"], "erased");

    Bytes cut = kXc3s200;
    cut.resize(50000);
    const FlashRun damaged = Flash({"info", WriteScratch("cut.bin", cut)});
    EXPECT_NE(damaged.out.find("Contents:       configuration, part unknown: the walk stopped: "
                               "the Type 2 packet at 0x34 writes 19,900 words to FDRI, past the "
                               "end at 0xC350"),
              std::string::npos)
        << damaged.out;
}

// The part guard: the flash holds a configuration for the XC3S400, the file is one for the
// XC3S200.
const Bytes kXc3s400 = imagetest::ConfigurationStream({.idcode = 0x0141C093, .fdriWords = 19000});

// The flash commands a session sent that do not only read or identify.
std::vector<int> WritingOpcodes(const sim::VirtualBoard& board) {
    std::vector<int> opcodes = testsupport::FlashOpcodes(board);
    std::erase_if(opcodes, [](int opcode) {
        return opcode == 0x9F || opcode == 0x05 || opcode == 0xD7 || opcode == 0x03;
    });
    return opcodes;
}

class PartGuard : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PartGuard, RefusesAnotherPartBeforeTheFirstEraseUnlessForced) {
    Bytes before = kXc3s400;
    before.resize(120000, 0x5A); // data after the configuration, kept by both runs below
    sim::VirtualBoard board = BoardHolding(GetParam(), before);
    const std::string file =
        WriteScratch("design.bit", imagetest::BitFile({.part = "3s200pq208", .data = kXc3s200}));

    const FlashRun refused = Flash({"--port", board.DevicePath(), "--fast", "program", file});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    ExpectFailureLine(refused, {"the flash holds a configuration for XC3S400; " + file +
                                " is for XC3S200: an XC3S400 will not configure from it; "
                                "--force writes it anyway"});
    EXPECT_EQ(WritingOpcodes(board), std::vector<int>{}) << "nothing erased or written";
    Bytes flash = board.Flash();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), flash.begin()));
    EXPECT_EQ(board.Fpga().restarts, 1u) << "the FPGA restarts from the flash as it was";

    const FlashRun forced =
        Flash({"--port", board.DevicePath(), "--fast", "--force", "program", file});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    flash = board.Flash();
    EXPECT_TRUE(std::equal(kXc3s200.begin(), kXc3s200.end(), flash.begin()));
    EXPECT_TRUE(std::equal(before.begin() + static_cast<std::ptrdiff_t>(kXc3s200.size()),
                           before.end(),
                           flash.begin() + static_cast<std::ptrdiff_t>(kXc3s200.size())));
}

INSTANTIATE_TEST_SUITE_P(Chips, PartGuard,
                         ::testing::Values("nor-1m", "nor-16m", "dataflash-2m", "dataflash-16m"),
                         [](const auto& info) { return ChipName(info.param); });

// The guard stands where the update procedure reads the flash anyway: a configuration for the
// part the flash holds, and anything without --fast (the window's traffic), are written as
// ever.
TEST_F(PartGuard, LetsTheSamePartAndTheStandardRunThrough) {
    sim::VirtualBoard board = BoardHolding("nor-16m", kXc3s400);
    const std::string other = WriteScratch("other.bin", kXc3s200);
    const std::string same =
        WriteScratch("same.bin", imagetest::ConfigurationStream({.idcode = 0x5141C093, .seed = 2}));

    EXPECT_EQ(Flash({"--port", board.DevicePath(), "--fast", "program", same}).exitCode, 0);
    EXPECT_EQ(board.Flash().at(100), ReadScratch(same).at(100));
    EXPECT_EQ(Flash({"--port", board.DevicePath(), "program", other}).exitCode, 0);
    EXPECT_EQ(board.Flash().at(38), 0x40) << "XC3S200's IDCODE, written";
    EXPECT_EQ(board.Flash().at(100), kXc3s200.at(100));
}

// Several images, or one away from address 0, go through the update procedure without --fast:
// the guard looks at the configuration placed at address 0, and at nothing else.
TEST_F(PartGuard, CoversImagesAtAddresses) {
    Bytes before = kXc3s400;
    before.resize(200000, 0x5A);
    sim::VirtualBoard board = BoardHolding("nor-16m", before);
    const std::string design = WriteScratch("design.bin", kXc3s200);
    const std::string data = WriteScratch("data.bin", testsupport::Pattern(3000, 4));

    const FlashRun refused =
        Flash({"--port", board.DevicePath(), "program", design, data + "@0x1F000"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    ExpectFailureLine(
        refused, {"the flash holds a configuration for XC3S400; " + design + " is for XC3S200"});
    EXPECT_EQ(WritingOpcodes(board), std::vector<int>{}) << "nothing erased or written";
    EXPECT_EQ(board.Flash().at(38), 0xC0) << "XC3S400's IDCODE, kept";

    board.ClearTranscript();
    const FlashRun dataOnly = Flash({"--port", board.DevicePath(), "program", data + "@0x1F000"});
    EXPECT_EQ(dataOnly.exitCode, 0) << dataOnly.err << "nothing placed at address 0";

    const FlashRun forced =
        Flash({"--port", board.DevicePath(), "--force", "program", design, data + "@0x1F000"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_EQ(board.Flash().at(38), 0x40) << "XC3S200's IDCODE, written";
}

} // namespace
