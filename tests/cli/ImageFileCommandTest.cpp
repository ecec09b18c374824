// ostrum-flash with the files users have: a .bit and an .mcs programmed on the virtual board,
// convert and info on files, and what is refused before anything is erased.
#include "BoardTranscript.h"
#include "CliTestSupport.h"
#include "ImageFileBuilders.h"
#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using imagetest::Bytes;

// Flash commands that change the flash: sector and block erases, page programs.
bool ChangesFlash(int opcode) {
    // Used with std::none_of over the opcodes in the transcript, so any one of these in a refused
    // run fails the test; the identification opcode 0x9F is counted separately.
    return opcode == 0xD8 || opcode == 0x50 || opcode == 0x02 || opcode == 0x83 || opcode == 0x84;
}

using testsupport::FlashOpcodes;

// Describes the whole image as data records from address 0, followed by an end-of-file record, so
// the decoded bytes must equal the input exactly.
Bytes McsFileOf(const Bytes& image) {
    auto lines = imagetest::HexDataRecords(0, image);
    lines.push_back(imagetest::HexEndOfFile());
    return imagetest::HexFile(lines);
}

class ImageFileCommand : public CliTest {};

TEST_F(ImageFileCommand, ProgramABitFileWritesItsConfigurationDataAndTheFpgaConfigures) {
    sim::VirtualBoard board;
    const Bytes data = Image(54908, 3);
    const std::string file = WriteScratch("design.bit", imagetest::BitFile({.data = data}));

    const FlashRun run = Flash({"--port", board.DevicePath(), "program", file});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The line is matched whole: its size, 54,908 with separators, must equal the data length. The
    // part, design, user id and date are what BitFile writes when only .data is given.
    EXPECT_NE(run.err.find("design.bit: bitstream (.bit) for 3s400pq208, design ostrum_top.ncd "
                           "(user id 0xFFFFFFFF), 2009/03/17 12:34:56; 54,908 bytes for the flash"),
              std::string::npos)
        << run.err;
    const Bytes flash = board.Flash();
    // Only the first data.size() bytes of the flash are compared; what lies past the image is not
    // checked here.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin()));
    EXPECT_TRUE(board.Fpga().configured);
}

TEST_F(ImageFileCommand, ProgramAnMcsFileWritesItsImageWithTheGapsErased) {
    sim::VirtualBoard board(sim::BoardOptions{.chip = "dataflash-2m", .powerOfTwoPages = true});
    Bytes image = Image(70000, 4);
    // Bytes 1000 to 2999 are set to 0xFF and then left out of the records, so the flash matches
    // only if the tool writes the gap as 0xFF.
    std::fill(image.begin() + 1000, image.begin() + 3000, 0xFF); // a gap between records
    auto lines = imagetest::HexDataRecords(0, Bytes(image.begin(), image.begin() + 1000));
    // The second run of records starts at address 3000 and holds the remaining 67,000 bytes.
    for (const auto& line :
         imagetest::HexDataRecords(3000, Bytes(image.begin() + 3000, image.end()))) {
        lines.push_back(line);
    }
    lines.push_back(imagetest::HexEndOfFile());
    const std::string file = WriteScratch("design.mcs", imagetest::HexFile(lines));

    const FlashRun run = Flash({"--port", board.DevicePath(), "--json", "program", file});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Bytes flash = board.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(board.Fpga().configured);
    const auto summary = nlohmann::json::parse(run.out);
    // The count includes the gap: 1000 + 2000 + 67000 = 70000.
    EXPECT_EQ(summary["bytes"], 70000);
    EXPECT_EQ(summary["image"]["format"], "mcs");
    EXPECT_EQ(summary["image"]["size"], 70000);
    // Records hold 16 bytes here, rounded up for each run: (1000+15)/16 = 63 and (67000+15)/16 =
    // 4188, 4251 in all; the gap adds none.
    EXPECT_EQ(summary["image"]["data_records"], (1000 + 15) / 16 + (67000 + 15) / 16);
}

// The file's whole size against the chip the board names: a file larger than the engine's 2 MiB
// buffer is not cut to fit a 2 MiB chip. info says the same before anything is tried.
struct LargerCase {
    // Used as the instance's test name.
    const char* name;
    const char* chip;
    // The board's flash size; the board is first filled with an image of this length.
    std::uint32_t chipSize;
    // The file's size, always above chipSize in the instances.
    std::size_t size;
    // Texts that both the failure line and info's output must contain.
    std::vector<std::string> said;
};

class LargerThanTheChip : public ImageFileCommand,
                          public ::testing::WithParamInterface<LargerCase> {};

TEST_P(LargerThanTheChip, IsRefusedBeforeAnyEraseNamingTheFilesRealSize) {
    const LargerCase& c = GetParam();
    // Filling the whole chip beforehand means any erase or write shows up in the final comparison
    // with before.
    const Bytes before = Image(c.chipSize, 5);
    sim::VirtualBoard board(sim::BoardOptions{.chip = c.chip, .image = before});
    const std::string file = WriteScratch("big.bin", Image(c.size, 6));

    const FlashRun info = Flash({"--port", board.DevicePath(), "info", file});
    // Clearing after info leaves only the program run's traffic, which must hold exactly one
    // identification and no flash change.
    board.ClearTranscript();
    const FlashRun run = Flash({"--port", board.DevicePath(), "program", file});

    EXPECT_EQ(run.exitCode, 2) << run.err;
    std::vector<std::string> said = c.said;
    // Added only to the failure line's expectations; info's output is checked against c.said
    // alone.
    said.push_back("nothing was erased");
    ExpectFailureLine(run, said);
    for (const std::string& text : c.said) {
        EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
    }
    const std::vector<int> opcodes = FlashOpcodes(board);
    EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0x9F), 1) << "the chip was identified";
    EXPECT_TRUE(std::none_of(opcodes.begin(), opcodes.end(), ChangesFlash));
    EXPECT_EQ(board.Flash(), before);
    // This count covers both runs against this board, info and then program.
    EXPECT_EQ(board.Fpga().restarts, 2u) << "the FPGA runs from the flash as it was";
}

// 200,000 bytes against a 131,072-byte chip, and 3,000,000 against 2,097,152, which is also past
// the 2 MiB buffer named above; the lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Chips, LargerThanTheChip,
                         ::testing::Values(LargerCase{"OneMbit",
                                                      "nor-1m",
                                                      131072,
                                                      200000,
                                                      {"big.bin: the image is 200,000 bytes",
                                                       "M45PE10", "131,072 bytes"}},
                                           LargerCase{"LargerThanTheBuffer",
                                                      "nor-16m",
                                                      2097152,
                                                      3000000,
                                                      {"big.bin: the image is 3,000,000 bytes",
                                                       "M25P16", "2,097,152 bytes"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFileCommand, ABitstreamForAnotherFpgaIsRefusedBeforeThePortIsOpened) {
    sim::VirtualBoard board;
    const std::string file = WriteScratch(
        "spartan6.bit", imagetest::BitFile({.part = "6slx9tqg144", .data = Image(4000)}));

    const FlashRun run = Flash({"--port", board.DevicePath(), "program", file});

    EXPECT_EQ(run.exitCode, 2);
    // The message names the file's part and the XC3S series the tool expects.
    ExpectFailureLine(run, {"spartan6.bit is a bitstream for the 6slx9tqg144", "XC3S"});
    // Zero packets served shows the refusal came from the file alone, with no traffic to the
    // board.
    EXPECT_EQ(board.PacketsServed(), 0u);
}

// The header says one part, the IDCODE in the data another: damaged or mislabelled.
TEST_F(ImageFileCommand, ABitstreamWhoseDataIsForAnotherPartIsRefusedBeforeThePortIsOpened) {
    sim::VirtualBoard board;
    // Data whose IDCODE names the XC3S200, as the expected message states, while its header names
    // another part.
    const Bytes xc3s200 = imagetest::ConfigurationStream();
    const std::string file =
        WriteScratch("design.bit", imagetest::BitFile({.part = "3s400pq208", .data = xc3s200}));

    const FlashRun run = Flash({"--port", board.DevicePath(), "program", file});
    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureLine(run, {"design.bit is damaged or mislabelled: its header names the part "
                            "3s400pq208, its configuration data is for the XC3S200 (by its "
                            "IDCODE); nothing was sent to the board"});
    EXPECT_EQ(board.PacketsServed(), 0u);

    // info without --port reads the file alone and still reports the mismatch.
    const FlashRun info = Flash({"info", file});
    EXPECT_NE(info.out.find("Part:           3s400pq208 (XC3S series, as on the board); but its "
                            "data is for the XC3S200: damaged or mislabelled"),
              std::string::npos)
        << info.out;

    const std::string labelled =
        WriteScratch("right.bit", imagetest::BitFile({.part = "xc3s200ft256", .data = xc3s200}));
    // The same data under a matching part label programs, so the earlier refusal came only from
    // the label.
    EXPECT_EQ(Flash({"--port", board.DevicePath(), "program", labelled}).exitCode, 0);
    EXPECT_EQ(board.Flash().at(39), 0x93) << "the IDCODE's last byte, written";
}

struct DamagedCase {
    const char* name;
    Bytes file;
    std::string says;
};
// Lets gtest name a failing case by its name instead of dumping its byte vector.
void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedFile : public CliTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFile, IsAFileErrorAndTheBoardIsNotTouched) {
    sim::VirtualBoard board;
    const std::string file = WriteScratch("damaged", GetParam().file);
    // Both commands run against one board, and the packet count is checked only after both.
    for (const char* command : {"program", "verify"}) {
        const FlashRun run = Flash({"--port", board.DevicePath(), command, file});
        EXPECT_EQ(run.exitCode, 2) << command;
        ExpectFailureLine(run, {GetParam().says});
    }
    EXPECT_EQ(board.PacketsServed(), 0u);
}

// Dropping the final 10 bytes leaves the file shorter than its header's configuration data, which
// the decoder reports as cut short.
Bytes CutBit() {
    Bytes file = imagetest::BitFile({.data = Image(1000)});
    file.resize(file.size() - 10);
    return file;
}

// The first two records differ only in their last byte, the checksum: one is refused for it, the
// other is valid but has no end-of-file record after it.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedFile,
    ::testing::Values(
        DamagedCase{"truncated bit", CutBit(),
                    "damaged is not a valid bitstream (.bit): the configuration data is cut short"},
        DamagedCase{"bad checksum", imagetest::HexFile({":0100000042BC", ":00000001FF"}),
                    "damaged is not a valid Intel HEX (.mcs): line 1: checksum 0xBC"},
        DamagedCase{"mcs without its end", imagetest::HexFile({":0100000042BD"}),
                    "without an end-of-file record"},
        DamagedCase{"only an end-of-file record", imagetest::HexFile({":00000001FF"}),
                    "damaged holds no image data"}));

TEST_F(ImageFileCommand, FormatOptionForcesTheDecoder) {
    sim::VirtualBoard board;
    const std::string file = WriteScratch("image.dat", McsFileOf(Image(100)));
    // An .mcs under a .dat name, forced through the .bit decoder, fails as not a bitstream.
    const FlashRun run = Flash({"--port", board.DevicePath(), "program", "--format", "bit", file});
    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureLine(run, {"is not a valid bitstream (.bit): not a bitstream"});

    // An unknown format name is refused with exit 2 and named, here before any port is chosen.
    const FlashRun bad = Flash({"program", "--format", "elf", file});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("elf"), std::string::npos) << bad.err;
    EXPECT_EQ(board.PacketsServed(), 0u);
}

TEST_F(ImageFileCommand, AnImageWithoutTheSyncWordIsProgrammedWithAWarning) {
    sim::VirtualBoard board;
    // 300 bytes of 'x' cannot hold the sync word; program still exits 0, with only a warning.
    const std::string file = WriteScratch("text.bin", Bytes(300, 'x'));
    // The warning must appear on stderr even with --quiet.
    const FlashRun run = Flash({"--port", board.DevicePath(), "--quiet", "program", file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("ostrum-flash: warning: " + file +
                           " holds no configuration sync word (AA 99 55 66) in its first 256 "
                           "bytes: the FPGA will not configure from this image"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(board.Fpga().configured);
}

TEST_F(ImageFileCommand, VerifyComparesTheDecodedImage) {
    const Bytes image = Image(5000, 8);
    // The board already holds the image, so each decoded file must match the flash byte for byte.
    sim::VirtualBoard board(sim::BoardOptions{.image = image});
    const std::string mcs = WriteScratch("design.mcs", McsFileOf(image));
    EXPECT_EQ(Flash({"--port", board.DevicePath(), "verify", mcs}).exitCode, 0);
    const std::string bit = WriteScratch("design.bit", imagetest::BitFile({.data = image}));
    EXPECT_EQ(Flash({"--port", board.DevicePath(), "verify", bit}).exitCode, 0);
}

TEST_F(ImageFileCommand, ConvertWritesTheRawImageThatProgramWouldWrite) {
    const Bytes image = Image(3000, 9);
    const std::string bit = WriteScratch("design.bit", imagetest::BitFile({.data = image}));
    const std::string mcs = WriteScratch("design.mcs", McsFileOf(image));
    for (const std::string& file : {bit, mcs}) {
        // Each pass writes to the same output path, so each comparison reads that pass's output.
        const std::string output = ScratchPath("design.bin");
        const FlashRun run = Flash({"convert", file, output});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ReadScratch(output), image) << file;
    }
    const FlashRun damaged =
        Flash({"convert", WriteScratch("cut.bit", CutBit()), ScratchPath("x")});
    EXPECT_EQ(damaged.exitCode, 2);
    // A failed convert must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(ScratchPath("x")));
}

TEST_F(ImageFileCommand, InfoOnAFileDescribesItAndWhetherItFitsTheBoardsChip) {
    sim::VirtualBoard board(sim::BoardOptions{.chip = "nor-1m"});
    const std::string file = WriteScratch(
        "design.bit", imagetest::BitFile({.part = "3s500efg320", .data = Image(200000)}));

    const FlashRun run = Flash({"--port", board.DevicePath(), "info", file});
    // The part is described even though it is not the board's series; only the size decides Fits.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& line : std::vector<std::string>{
             "Format:         bitstream (.bit)", "Design:         ostrum_top.ncd",
             "User id:        0xFFFFFFFF", "Part:           3s500efg320",
             "Date:           2009/03/17 12:34:56", "Image:          200,000 bytes",
             "Fits:           no: " + file +
                 ": the image is 200,000 bytes, more "
                 "than the M45PE10 on the board holds (131,072 bytes"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }

    const FlashRun json = Flash({"--port", board.DevicePath(), "--json", "info", file});
    const auto summary = nlohmann::json::parse(json.out);
    EXPECT_EQ(summary["image"]["part"], "3s500efg320");
    // The JSON form reports the same verdict as a boolean.
    EXPECT_EQ(summary["image"]["fits"], false);

    // Without --port, info still describes the file's part; the Fits line is not checked here.
    const FlashRun offline = Flash({"info", file});
    EXPECT_EQ(offline.exitCode, 0) << offline.err;
    EXPECT_NE(offline.out.find("Part:           3s500efg320"), std::string::npos) << offline.out;
}

} // namespace
