// What the board's flash holds, as info tells it on each chip; and the part guard of program:
// a configuration for another part than the one the flash holds is refused before the first
// erase unless --force says otherwise.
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
                         ::testing::Values(ChipCase{"nor-1m", 131072},
                                           ChipCase{"nor-16m", 131072},
                                           ChipCase{"dataflash-2m", 79872},
                                           ChipCase{"dataflash-16m", 81920}),
                         [](const auto& info) {
                             std::string name = info.param.chip;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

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

} // namespace
