// Configuration files in the window: a .bit or Intel HEX file is decoded as the command line
// decodes it and its image programmed, with one log line saying what was found; a file that
// does not decode, a bitstream for another part, or an image larger than the chip (a raw file's
// too, all of it, though the engine's buffer takes only 2 MiB) is refused with a line in plain
// words, and nothing is erased.
#include "ImageFileBuilders.h"
#include "WindowFixture.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace apptest {
namespace {

using Lines = std::vector<std::wstring>;
using imagetest::Bytes;

enum class Outcome { Programmed, RefusedBeforeTheRun, RefusedBeforeTheErase };

struct FileCase {
    const char* name;
    const char* chip;
    std::size_t imageSize;
    const char* fileName;
    Bytes (*encode)(const Bytes& image);
    Outcome outcome;
    Lines expectedLines; // after "File selected" (and, when programmed, before the run's own)
};

void PrintTo(const FileCase& file, std::ostream* out) {
    *out << file.name;
}

Bytes AsIntelHex(const Bytes& image) {
    std::vector<std::string> lines = imagetest::HexDataRecords(0, image);
    lines.push_back(imagetest::HexEndOfFile());
    return imagetest::HexFile(lines);
}

Bytes AsRaw(const Bytes& image) {
    return image;
}

Bytes AsBitstream(const Bytes& image) {
    imagetest::BitFields fields;
    fields.data = image;
    return imagetest::BitFile(fields);
}

Bytes AsBitstreamForAnotherPart(const Bytes& image) {
    imagetest::BitFields fields;
    fields.part = "6slx9tqg144";
    fields.data = image;
    return imagetest::BitFile(fields);
}

Bytes AsIntelHexWithABadChecksum(const Bytes& image) {
    Bytes file = AsIntelHex(image);
    // The first data record's last checksum digit: the line after the address record.
    const auto secondLine = std::find(file.begin(), file.end(), '\n') + 1;
    const auto endOfRecord = std::find(secondLine, file.end(), '\r');
    *(endOfRecord - 1) = *(endOfRecord - 1) == '0' ? '1' : '0';
    return file;
}

const FileCase kFileCases[] = {
    {"IntelHex", "nor-16m", 70000, "top.mcs", AsIntelHex, Outcome::Programmed,
     {L"Intel HEX file: 70,000 bytes of configuration data"}},
    {"Bitstream", "nor-16m", 70000, "top.bit", AsBitstream, Outcome::Programmed,
     {L"Bitstream file: design \"ostrum_top.ncd\", part 3s400pq208, 70,000 bytes of "
      L"configuration data"}},
    {"IntelHexThatDoesNotDecode", "nor-16m", 70000, "top.mcs", AsIntelHexWithABadChecksum,
     Outcome::RefusedBeforeTheRun,
     {L"\"top.mcs\" is not a valid Intel HEX file (line 2: checksum 0x70 does not match the "
      L"record, whose bytes need 0x71); nothing was programmed."}},
    {"BitstreamForAnotherPart", "nor-16m", 70000, "top.bit", AsBitstreamForAnotherPart,
     Outcome::RefusedBeforeTheRun,
     {L"\"top.bit\" is a bitstream for part 6slx9tqg144, not for the XC3S series this board "
      L"carries; nothing was programmed."}},
    {"IntelHexLargerThanTheChip", "nor-1m", 200000, "top.mcs", AsIntelHex,
     Outcome::RefusedBeforeTheErase,
     {L"Intel HEX file: 200,000 bytes of configuration data",
      L"Configuration download started...", L"Image larger than the flash chip...",
      L"ConfigureBoard faild...", L"Configuration failed...",
      L"The image is 200,000 bytes, more than the M45PE10 on the board holds (131,072 bytes); "
      L"nothing was erased."}},
    {"RawLargerThanTheChip", "nor-1m", 200000, "top.bin", AsRaw, Outcome::RefusedBeforeTheErase,
     {L"Configuration download started...", L"Image larger than the flash chip...",
      L"ConfigureBoard faild...", L"Configuration failed...",
      L"The image is 200,000 bytes, more than the M45PE10 on the board holds (131,072 bytes); "
      L"nothing was erased."}},
    {"RawLargerThanTheBuffer", "nor-16m", 3000000, "top.bin", AsRaw,
     Outcome::RefusedBeforeTheErase,
     {L"Configuration download started...", L"Image larger than the flash chip...",
      L"ConfigureBoard faild...", L"Configuration failed...",
      L"The image is 3,000,000 bytes, more than the M25P16 on the board holds (2,097,152 "
      L"bytes); nothing was erased."}},
};

// What the flash holds before a run that must not erase it: a sector's worth of it erased would
// show.
const Bytes kFlashBefore(4096, 0x5A);

class ConfigurationFileTest : public BoardWindowTest,
                              public testing::WithParamInterface<FileCase> {};

TEST_P(ConfigurationFileTest, DecodesProgramsOrRefusesWithALogLine) {
    const FileCase& file = GetParam();
    sim::BoardOptions options;
    options.chip = file.chip;
    options.image = kFlashBefore;
    StartBoard(options);
    WriteImage(file.imageSize); // the image, and the folder for its file
    const std::filesystem::path path = imageFolder / file.fileName;
    {
        const Bytes encoded = file.encode(image);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(encoded.data()),
                   static_cast<std::streamsize>(encoded.size()));
    }
    ChooseFile(path);
    SelectPort(wxString::Format("COM%d", kBoardCom));
    Press(MainDlg::ID_WXBUTTONPROGRAM);

    Lines expected{L"File selected \"" + path.filename().wstring() + L"\""};
    expected.insert(expected.end(), file.expectedLines.begin(), file.expectedLines.end());
    if (file.outcome == Outcome::Programmed) {
        expected.insert(expected.end(), kSuccessfulNorRun.begin(), kSuccessfulNorRun.end());
    }
    EXPECT_EQ(LinesAfterStartUp(), expected);

    const std::vector<std::uint8_t> flash = board->Flash();
    switch (file.outcome) {
    case Outcome::Programmed:
        ASSERT_GE(flash.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()))
            << "the flash holds the decoded image, not the file";
        EXPECT_TRUE(board->Fpga().configured);
        break;
    case Outcome::RefusedBeforeTheRun:
        EXPECT_EQ(board->PacketsServed(), 0u);
        break;
    case Outcome::RefusedBeforeTheErase:
        ASSERT_GE(flash.size(), kFlashBefore.size());
        EXPECT_TRUE(std::equal(kFlashBefore.begin(), kFlashBefore.end(), flash.begin()))
            << "something was erased or written";
        EXPECT_EQ(board->Fpga().restarts, 1u) << "the FPGA restarts from the flash as it was";
        break;
    }
    EXPECT_FALSE(window->PortIsOpen());
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigurationFileTest, testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace apptest
