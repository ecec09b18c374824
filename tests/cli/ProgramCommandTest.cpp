// ostrum-flash program against a virtual board: the window's log lines on stdout, the stage
// lines on stderr, the JSON summary, and the failures only a command-line run shows. Board
// faults at every step of the run are the fault matrix's (tests/faults/FaultMatrixTest), bad
// files and ports the bad-input tests' beside it.
#include "Boards.h"
#include "CliTestSupport.h"
#include "FakeBridge.h"
#include "VirtualBoard.h"

#include "Serial/Serial.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <tuple>

namespace {

using testsupport::BoardFor;

const std::string kStarted = "Configuration download started...";
const std::vector<std::string> kRunEnd = {
    "Verifying configuration...", "Configuration succcessful...", "Rebooting FPGA...", "Done..."};

std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The closing progress lines on stderr, in order, up to their time: "Erasing: 15 blocks".
std::vector<std::string> StageFigures(const std::string& err) {
    std::vector<std::string> figures;
    for (const std::string& line : Lines(err)) {
        const auto time = line.find(" in ");
        if (line.find(": ") != std::string::npos && time != std::string::npos &&
            line.rfind("ostrum-flash", 0) != 0) {
            figures.push_back(line.substr(0, time));
        }
    }
    return figures;
}

struct ChipCase {
    std::string chip;
    std::vector<std::string> log;    // stdout, exactly
    std::vector<std::string> stages; // closing progress lines on stderr, each in its own unit
    std::string part;
    std::vector<std::string> fastStages; // the same with --fast
};

void PrintTo(const ChipCase& param, std::ostream* out) {
    *out << param.chip;
}

class ProgramOnChip : public CliTest, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(ProgramOnChip, WritesVerifiesAndRestartsTheFpgaWithTheWindowsLogLines) {
    const ChipCase& param = GetParam();
    sim::VirtualBoard board(BoardFor(param.chip));
    const std::vector<std::uint8_t> image = Image(70000);
    const std::string file = WriteScratch("design.bin", image);

    const FlashRun run = Flash({"--port", board.DevicePath(), "program", file});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out), param.log);
    EXPECT_EQ(StageFigures(run.err), param.stages) << run.err;
    EXPECT_NE(run.err.find("ostrum-flash: program done: 70,000 bytes, " + param.part),
              std::string::npos)
        << run.err;
    const std::vector<std::uint8_t> flash = board.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(board.Fpga().restarts, 1u);
    EXPECT_TRUE(board.Fpga().configured);
}

// --fast counts the covered sectors' or pages' bytes: read first, written, read back.
TEST_P(ProgramOnChip, FastCountsEachStageInItsUnit) {
    const ChipCase& param = GetParam();
    sim::VirtualBoard board(BoardFor(param.chip));
    const std::string file = WriteScratch("design.bin", Image(70000));

    const FlashRun run = Flash({"--port", board.DevicePath(), "--fast", "program", file});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(StageFigures(run.err), param.fastStages) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    EachChip, ProgramOnChip,
    ::testing::Values(
        ChipCase{
            "nor-1m",
            Join({kStarted}, kRunEnd),
            {"Erasing: done", "Programming: 70,000 bytes", "Verifying: done"},
            "M45PE10",
            {"Reading: 131,072 bytes", "Programming: 131,072 bytes", "Verifying: 131,072 bytes"}},
        ChipCase{"nor-16m",
                 Join({kStarted, "Erasing flash sectors", "Programming flash"}, kRunEnd),
                 {"Erasing: 131,072 bytes", "Programming: 70,000 bytes", "Verifying: 70,000 bytes"},
                 "M25P16",
                 {"Reading: 131,072 bytes", "Programming: 131,072 bytes",
                  "Verifying: 131,072 bytes"}},
        ChipCase{
            "dataflash-2m",
            Join({kStarted, "Erasing onboard flash...", "Programming onboard flash..."}, kRunEnd),
            {"Erasing: 30 blocks", "Programming: 70,000 bytes", "Verifying: 70,000 bytes"},
            "AT45DB021",
            {"Reading: 70,144 bytes", "Programming: 70,144 bytes", "Verifying: 70,144 bytes"}},
        ChipCase{
            "dataflash-16m",
            Join({kStarted, "Erasing onboard flash...", "Programming onboard flash..."}, kRunEnd),
            {"Erasing: 15 blocks", "Programming: 70,000 bytes", "Verifying: 70,000 bytes"},
            "AT45DB161",
            {"Reading: 70,144 bytes", "Programming: 70,144 bytes", "Verifying: 70,144 bytes"}}),
    [](const auto& info) {
        std::string name = info.param.chip;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

using ProgramCommand = CliTest;

TEST_F(ProgramCommand, QuietPrintsNothingOnSuccess) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    const std::string file = WriteScratch("design.bin", Image(3000));
    const FlashRun run = Flash({"--quiet", "--port", board.DevicePath(), "program", file});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST_F(ProgramCommand, JsonSummaryIsTheWholeOfStdoutAndTheLogMovesToStderr) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    const std::string file = WriteScratch("design.bin", Image(3000));
    const FlashRun run = Flash({"program", file, "--json", "--port", board.DevicePath()});

    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["command"], "program");
    EXPECT_EQ(summary["result"], "success");
    EXPECT_EQ(summary["exit_code"], 0);
    EXPECT_TRUE(summary["failed_step"].is_null());
    EXPECT_EQ(summary["result_code"], 0);
    EXPECT_EQ(summary["chip"]["name"], "M25P16");
    EXPECT_EQ(summary["chip"]["identity"], "20 20 15");
    EXPECT_EQ(summary["chip"]["size"], 2097152);
    EXPECT_EQ(summary["bytes"], 3000);
    EXPECT_EQ(summary["device"], board.DevicePath());
    EXPECT_GT(summary["seconds"].get<double>(), 0.0);
    EXPECT_EQ(summary["exchanges"].get<std::uint64_t>(), board.PacketsServed());
    EXPECT_NE(run.err.find("Configuration succcessful..."), std::string::npos);
}

TEST_F(ProgramCommand, AReaderThatStopsEarlyDoesNotStopTheRun) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    const std::vector<std::uint8_t> image = Image(20000);
    const std::string file = WriteScratch("design.bin", image);
    const std::string command = "set -o pipefail; timeout 60 '" OSTRUM_FLASH_BINARY "' --port '" +
                                board.DevicePath() + "' program '" + file +
                                "' 2>/dev/null | head -n 1 >/dev/null";

    EXPECT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0);

    const std::vector<std::uint8_t> flash = board.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

TEST_F(ProgramCommand, FlippedFlashBitIsAMismatchAtItsAddress) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    board.AddFault({sim::FaultKind::FlipBit, {}, 0x1234, 3, 0});
    const std::string file = WriteScratch("design.bin", Image(8000));

    const FlashRun run = Flash({"--json", "--port", board.DevicePath(), "program", file});

    EXPECT_EQ(run.exitCode, 1);
    ExpectFailureLine(run, {"differs from", "at address 0x001234", "verify the flash"});
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    EXPECT_EQ(summary["result"], "flash differs");
    EXPECT_EQ(summary["failed_step"], "verify the flash");
    EXPECT_EQ(summary["first_difference"], 0x1234);
    EXPECT_NE(run.err.find("Configuration faild..."), std::string::npos);
    EXPECT_EQ(board.Fpga().restarts, 0u) << "the FPGA stays in restart after a mismatch";
}

TEST_F(ProgramCommand, UnsupportedChipNamesItsIdentityBytes) {
    // The virtual board carries only supported chips: a stand-in answers this one's identity.
    testsupport::FakeBridge bridge(testsupport::FakeBridge::WithIdentity({0xC2, 0x20, 0x15}));
    const std::string file = WriteScratch("design.bin", Image(3000));
    const FlashRun run = Flash({"--port", bridge.DevicePath(), "program", file});
    EXPECT_EQ(run.exitCode, 4);
    ExpectFailureLine(
        run, {"not one of the supported four", "C2 20 15", "program the flash", "result 13"});
}

// The first run on a new DataFlash switches its page size. Like the real chip it works on in
// standard pages until it is powered off and on, so every run, --fast or not, asks for the
// power cycle (and says how a virtual board gets one); after it the file programs.
TEST_F(ProgramCommand, StandardPageDataFlashAsksForAPowerCycleUntilItHasOne) {
    sim::BoardOptions options = BoardFor("dataflash-2m");
    options.powerOfTwoPages = false;
    sim::VirtualBoard board(options);
    const std::vector<std::uint8_t> image = Image(3000);
    const std::string file = WriteScratch("design.bin", image);
    for (const char* method : {"", "--fast"}) {
        SCOPED_TRACE(*method ? method : "standard");
        // Each run switches again and ends at once: the chip is busy for its program time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (board.FlashBusy() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(board.FlashBusy());
        std::vector<std::string> arguments{"--port", board.DevicePath(), "program", file};
        if (*method != 0) {
            arguments.insert(arguments.begin(), method);
        }
        const FlashRun run = Flash(arguments);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_NE(run.out.find("Please power cycle the board and try reconfiguring"),
                  std::string::npos);
        ExpectFailureLine(run, {"switch the board off and on again", "--state"});
        EXPECT_EQ(run.err.find("3,008"), std::string::npos) << "progress past the file's size\n"
                                                            << run.err;
    }
    board.PowerCycle();
    const FlashRun run = Flash({"--port", board.DevicePath(), "program", file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::uint8_t> flash = board.Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
}

// --fast programs and verifies what the standard traffic does; a failure says that it was on
// and what the safe fallback is.
TEST_F(ProgramCommand, FastProgramsAndVerifies) {
    const std::vector<std::uint8_t> image = Image(20'000);
    const std::string file = WriteScratch("design.bin", image);
    for (const char* fast : {"", "--fast"}) {
        sim::VirtualBoard board(BoardFor("nor-16m"));
        std::vector<std::string> arguments{"--json", "--port", board.DevicePath(), "program", file};
        if (*fast != 0) {
            arguments.insert(arguments.begin(), fast);
        }
        const FlashRun run = Flash(arguments);
        ASSERT_EQ(run.exitCode, 0) << fast << run.err;
        const std::vector<std::uint8_t> flash = board.Flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << fast;
        EXPECT_TRUE(board.Fpga().configured) << fast;
        if (*fast != 0) {
            const FlashRun verify = Flash({fast, "--port", board.DevicePath(), "verify", file});
            EXPECT_EQ(verify.exitCode, 0) << fast << verify.err;
        }
    }
}

// The older words --fast=lockstep and --fast=pipelined are --fast, and say so in one line: on
// a board holding other data, every byte outside the image stays.
TEST_F(ProgramCommand, OlderWordsForFastAreFastAndKeepTheBytesOutsideTheImage) {
    for (const char* word : {"lockstep", "pipelined"}) {
        SCOPED_TRACE(word);
        sim::VirtualBoard board(BoardFor("nor-16m"));
        const std::vector<std::uint8_t> before = Image(board.Chip().size, 3);
        board.SetFlash(before);
        const std::vector<std::uint8_t> image = Image(70'000, 9); // ends inside sector 1
        const std::string file = WriteScratch("design.bin", image);

        const FlashRun run =
            Flash({std::string("--fast=") + word, "--port", board.DevicePath(), "program", file});

        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find(std::string("ostrum-flash: --fast=") + word +
                               " is another word for --fast\n"),
                  std::string::npos)
            << run.err;
        const std::vector<std::uint8_t> flash = board.Flash();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_TRUE(std::equal(flash.begin() + image.size(), flash.end(),
                               before.begin() + image.size()))
            << "a byte outside the image changed";
    }
}

// A run that fails once the flash is being written says so, as a stop does. A failed --fast run
// names --fast and the safe fallback where its traffic may be to blame (a packet refused even
// when sent again alone); not when the board went away, which a run without --fast meets as well.
TEST_F(ProgramCommand, AFailedRunSaysWhatTheFlashHoldsAndFastNamesTheFallbackWhereItFits) {
    struct Case {
        const char* fast;
        sim::FaultKind fault;
        bool fallback;
    };
    for (const Case& c :
         {Case{"", sim::FaultKind::HangUp, false}, Case{"--fast", sim::FaultKind::HangUp, false},
          Case{"--fast", sim::FaultKind::FailStatus, true}}) {
        SCOPED_TRACE(std::string(c.fast) + (c.fallback ? " failed status" : " hang-up"));
        sim::VirtualBoard board(BoardFor("dataflash-16m"));
        // The first loads of a DataFlash buffer: the flash is being written. A refused packet of
        // --fast goes again one exchange at a time, so the fault strikes the retries too.
        for (const int bufferWrite : {0x84, 0x87}) {
            for (std::uint64_t occurrence = 1; occurrence <= 4; ++occurrence) {
                board.AddFault({c.fault, {.flashOpcode = bufferWrite, .occurrence = occurrence}});
            }
        }
        const std::string file = WriteScratch("design.bin", Image(5000));
        std::vector<std::string> arguments{"--port", board.DevicePath(), "program", file};
        if (*c.fast != 0) {
            arguments.insert(arguments.begin(), c.fast);
        }
        const FlashRun run = Flash(arguments);
        EXPECT_EQ(run.exitCode, 4);
        ExpectFailureLine(run, {"the flash is partly written, so the FPGA may not configure from "
                                "it: run program again"});
        EXPECT_EQ(run.err.find("without --fast is the safe fallback") != std::string::npos,
                  c.fallback)
            << run.err;
    }
}

// A usage error ends with 2 before any port is opened, and says what would have been right in
// one line named after the program; with --json, stdout holds the summary of that error.
TEST_F(ProgramCommand, UsageErrorsExitWithTwo) {
    const std::string commands =
        "the commands are program, verify, read, erase, info, convert, ports, setup, watch";
    const std::string portForms = "COM1 to COM100 (up to COM256 when the port directory maps "
                                  "it), a number n for COM<n>, or rfc2217://HOST:PORT or "
                                  "socket://HOST:PORT";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "no command given; " + commands},
        {{"program"}, "FILE is required"},
        {{"flash", "x.bin"}, "unknown command flash; " + commands},
        {{"--bogus", "info"}, "--bogus"},
        {{"read", "out.bin", "--length", "3000000"}, "more than the largest chip holds"},
        {{"read", "out.bin", "--length", "3M"},
         "3,145,728 bytes is more than the largest chip holds"},
        {{"read", "out.bin", "--length", "0"}, "--length 0 reads nothing"},
        {{"read", "out.bin", "--length", "64KB"}, "with K or M for 1,024 or 1,048,576"},
        {{"--fast", "read", "out.bin"}, "--fast is for program, verify and watch"},
        {{"--all", "--port", "COM5", "info"}, "give it or --port, not both"},
        {{"--port", "COM5", "--port", "COM6", "ports"}, "--port more than once and --all are"},
        {{"setup", "--port", "rfc2217://127.0.0.1:4001"},
         "rfc2217://127.0.0.1:4001 is a board behind a server: run setup on the machine"},
        {{"program", "a.bin", "b@1.bin"}, "b@1.bin: the address after the last @ is a number"},
        {{"verify", "@64K"}, "name the file before the @"},
        {{"erase", "--offset", "4K"}, "erase needs --offset A and --length N, or --all"},
        {{"erase", "--all", "--length", "4K"}, "give it or --offset and --length, not both"},
        {{"erase", "--offset", "0", "--length", "0"}, "erases nothing"},
        {{"read", "out.bin", "--offset", "2M", "--length", "1"}, "ends past the largest chip"},
        {{"--fast=turbo", "program", "x.bin"}, "--fast takes no value"},
        {{"--port", "", "info"}, "PORT is empty"},
        {{"--port", "COM0", "info"}, "PORT COM0 cannot be a port; give a device path"},
        {{"--port", "COM101", "info"},
         "PORT COM101 cannot be a port; give "
         "a device path (/dev/ttyACM0), " +
             portForms},
        {{"--port", "foo", "info"}, "PORT foo cannot be a port"},
        {{"--port", "0", "info"}, "PORT 0 cannot be a port"},
        {{"--port", "socket://127.0.0.1", "info"}, "the port is missing"}};
    for (const auto& [arguments, saying] : cases) {
        const FlashRun run = Flash(arguments);
        const std::string asked = ::testing::PrintToString(arguments);
        EXPECT_EQ(run.exitCode, 2) << asked << run.err;
        EXPECT_EQ(run.err.rfind("ostrum-flash: ", 0), 0u) << asked << run.err;
        EXPECT_NE(run.err.find(saying), std::string::npos) << asked << run.err;
        EXPECT_EQ(run.out, "") << asked;

        std::vector<std::string> withJson{"--json"};
        withJson.insert(withJson.end(), arguments.begin(), arguments.end());
        const FlashRun json = Flash(withJson);
        EXPECT_EQ(json.exitCode, 2) << asked << json.err;
        const nlohmann::json summary = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(summary.is_object()) << asked << json.out;
        EXPECT_EQ(summary["exit_code"], 2) << asked;
        EXPECT_EQ(summary["result"], "usage or file error") << asked;
        EXPECT_NE(summary["message"].get<std::string>().find(saying), std::string::npos)
            << asked << summary.dump();
    }
}

// The lines of a help's section, from the line that begins with `heading` to the blank line.
std::vector<std::string> HelpSection(const std::string& help, const std::string& heading) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : Lines(help)) {
        if (inside && line.empty()) {
            break;
        }
        if (inside) {
            section.push_back(line);
        }
        inside = inside || line.rfind(heading, 0) == 0;
    }
    return section;
}

// The first word of each line that begins one ("  --port PORT  ..." -> "--port", "  130, 143"
// -> "130,").
std::vector<std::string> FirstWords(const std::vector<std::string>& lines) {
    std::vector<std::string> words;
    for (const std::string& line : lines) {
        if (line.size() > 2 && line[2] != ' ') {
            const std::string word = line.substr(2, line.find_first_of(" [", 2) - 2);
            words.push_back(word);
        }
    }
    return words;
}

// A command's help shows the global options that apply to it and only the exit codes it can
// give.
TEST_F(ProgramCommand, EachCommandsHelpShowsItsGlobalOptionsAndItsExitCodes) {
    const std::vector<std::string> board{"--port", "--all", "--quiet", "--json"};
    const std::vector<std::string> flash{"--port", "--all", "--quiet", "--json", "--fast"};
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::string>>>
        cases{{"program",
               {"--port", "--all", "--quiet", "--json", "--fast", "--backup", "--force"},
               {"0", "1", "2", "3", "4", "130,"}},
              {"verify", flash, {"0", "1", "2", "3", "4", "130,"}},
              {"read", board, {"0", "2", "3", "4", "130,"}},
              {"info", board, {"0", "2", "3", "4", "130,"}},
              {"convert", {"--quiet", "--json"}, {"0", "2"}},
              {"ports", {"--json"}, {"0", "2"}},
              {"setup", {"--port", "--json"}, {"0", "2", "3"}},
              {"watch",
               {"--port", "--all", "--quiet", "--json", "--fast", "--force"},
               {"0", "1", "2", "3", "4"}}};
    for (const auto& [command, globals, exitCodes] : cases) {
        const FlashRun run = Flash({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_EQ(FirstWords(HelpSection(run.out, "Global options")), globals)
            << command << "\n" << run.out;
        EXPECT_EQ(FirstWords(HelpSection(run.out, "Exit codes")), exitCodes)
            << command << "\n" << run.out;
    }
}

// No help shows the option parser's own leftovers, nor blank lines at its end.
TEST_F(ProgramCommand, HelpHasNoParserLeftovers) {
    for (const char* command :
         {"", "program", "verify", "read", "erase", "info", "convert", "ports", "setup", "watch"}) {
        std::vector<std::string> arguments{"--help"};
        if (*command != 0) {
            arguments.insert(arguments.begin(), command);
        }
        const FlashRun run = Flash(arguments);
        EXPECT_EQ(run.exitCode, 0) << command;
        for (const char* leftover : {"Excludes", ":{", " TEXT", "INT in"}) {
            EXPECT_EQ(run.out.find(leftover), std::string::npos) << command << ": " << leftover;
        }
        EXPECT_FALSE(run.out.ends_with("\n\n")) << command;
    }
    // Commands that take no board cannot find several.
    for (const char* command : {"convert", "ports"}) {
        EXPECT_EQ(Flash({command, "--help"}).out.find("several boards"), std::string::npos)
            << command;
    }
}

TEST_F(ProgramCommand, HelpListsTheExitCodes) {
    const FlashRun run = Flash({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* text : {"program", "verify", "read", "info", "ports", "--port", "--json",
                             "1  the flash differs", "3  the port cannot be opened"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
    // The version, and the commit when built from a checkout: "1.0.0 (commit 0123abcd4567)".
    EXPECT_EQ(Flash({"--version"}).out.rfind("ostrum-flash 1.0.0", 0), 0u);
}

} // namespace
