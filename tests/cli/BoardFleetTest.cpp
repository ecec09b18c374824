// Several boards at once: every board gets its own engine and thread, one board's fault stays
// its own, and the end is a table (or a JSON array) with the most serious exit code.
#include "fleet/BoardChoice.h"
#include "output/RunReport.h"
#include "CliTestSupport.h"
#include "SystemTree.h"
#include "VirtualBoard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace {

using sim::FaultKind;

// Image length used throughout: the program and verify summaries must report exactly this as
// "bytes", and the read test asks for the same count with --length 30000.
constexpr std::size_t kImageSize = 30000;

// Owns the simulated boards; StartBoards fills them in the order of the chip list, PortArguments
// passes them in that order, and the tests expect summary i to belong to boards[i].
class BoardFleet : public CliTest {
protected:
    // Boards of these chips, the DataFlash ones already in power-of-two page mode.
    void StartBoards(const std::vector<std::string>& chips) {
        for (const std::string& chip : chips) {
            sim::BoardOptions options;
            options.chip = chip;
            // rfind at position 0 is a prefix test: "dataflash-2m" and "dataflash-16m" match it,
            // the nor chips do not.
            if (chip.rfind("dataflash", 0) == 0) {
                options.powerOfTwoPages = true;
            }
            // Held through unique_ptr, so each board keeps its address while the vector grows;
            // ReadSavesEachBoardToItsOwnFile compares those addresses.
            boards.push_back(std::make_unique<sim::VirtualBoard>(options));
        }
    }

    std::vector<std::string> PortArguments() const {
        std::vector<std::string> arguments;
        for (const auto& board : boards) {
            // Each board adds the pair "--port" and its device path, so three boards give six
            // arguments ahead of the command.
            arguments.insert(arguments.end(), {"--port", board->DevicePath()});
        }
        return arguments;
    }

    // The global --port options go first, then the command and its own arguments, and the run goes
    // through CliTest::Flash with this fixture's port directory.
    FlashRun FlashAll(const std::vector<std::string>& command) const {
        std::vector<std::string> arguments = PortArguments();
        arguments.insert(arguments.end(), command.begin(), command.end());
        return Flash(arguments);
    }

    // Compares only the first image.size() bytes, so the flash beyond the image may hold anything;
    // the flash must be at least as long as the image.
    bool Holds(const sim::VirtualBoard& board, const std::vector<std::uint8_t>& image) const {
        const std::vector<std::uint8_t> flash = board.Flash();
        return std::equal(image.begin(), image.end(), flash.begin());
    }

    std::vector<std::unique_ptr<sim::VirtualBoard>> boards;
};

// Both commands run once over all four boards. After the two runs, each board must hold the image
// and report two FPGA restarts.
TEST_F(BoardFleet, ProgramsAndVerifiesEveryBoard) {
    StartBoards({"nor-16m", "nor-1m", "dataflash-2m", "dataflash-16m"});
    const std::vector<std::uint8_t> image = Image(kImageSize);
    const std::string file = WriteScratch("design.bin", image);

    // program runs before verify, so verify checks what program wrote from the same file.
    for (const char* command : {"program", "verify"}) {
        const FlashRun run = FlashAll({"--json", command, file});

        EXPECT_EQ(run.exitCode, 0) << run.err;
        // With --json the tool prints one array holding one summary object per board, and its size
        // is checked before any index is used.
        const nlohmann::json summaries = nlohmann::json::parse(run.out);
        ASSERT_TRUE(summaries.is_array());
        ASSERT_EQ(summaries.size(), boards.size());
        for (std::size_t i = 0; i < boards.size(); ++i) {
            EXPECT_EQ(summaries[i]["port"], boards[i]->DevicePath());
            EXPECT_EQ(summaries[i]["command"], command);
            EXPECT_EQ(summaries[i]["result"], "success") << summaries[i].dump();
            EXPECT_EQ(summaries[i]["bytes"], kImageSize);
        }
    }
    for (const auto& board : boards) {
        EXPECT_TRUE(Holds(*board, image)) << board->DevicePath();
        EXPECT_EQ(board->Fpga().restarts, 2u);
        EXPECT_TRUE(board->Fpga().configured);
    }
}

// Eight boards, each on its own thread in the tool and its own board: every answer comes within
// the bridge's read time-out, however many are due at once.
TEST_F(BoardFleet, EightBoardsAnswerInfoAtOnce) {
    // Two boards of each chip. Only the ports have to differ.
    StartBoards({"nor-16m", "nor-1m", "dataflash-2m", "dataflash-16m", "nor-16m", "nor-1m",
                 "dataflash-2m", "dataflash-16m"});

    const FlashRun run = FlashAll({"--json", "info"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json summaries = nlohmann::json::parse(run.out);
    ASSERT_EQ(summaries.size(), boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(summaries[i]["result"], "success") << summaries[i].dump();
    }
}

// One parameter row: the fault put on the middle board, the exit code expected both for the whole
// run and in that board's summary, its result text, and a fragment of its message.
struct FaultCase {
    const char* name;
    sim::Fault fault;
    int exitCode;
    const char* result;
    const char* reason; // a fragment of the failing board's message
};

// Reuses BoardFleet's board handling, with a FaultCase as the parameter.
class OneFaultyBoard : public BoardFleet, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(OneFaultyBoard, FailsAloneWithItsReason) {
    const FaultCase& c = GetParam();
    // Three boards of one chip with the fault on the middle one, so the good boards on either side
    // show that the fault does not spread.
    StartBoards({"nor-16m", "nor-16m", "nor-16m"});
    boards[1]->AddFault(c.fault);
    const std::vector<std::uint8_t> image = Image(kImageSize, 3);

    const FlashRun run = FlashAll({"--json", "program", WriteScratch("design.bin", image)});

    // One faulty board among good ones makes the whole run's exit code the faulty board's own,
    // because success is the least serious code.
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const nlohmann::json summaries = nlohmann::json::parse(run.out);
    ASSERT_EQ(summaries.size(), 3u);
    // The literals are unsigned ints and widen to size_t for indexing.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(summaries[i]["result"], "success") << summaries[i].dump();
        EXPECT_TRUE(Holds(*boards[i], image));
        EXPECT_TRUE(boards[i]->Fpga().configured);
    }
    EXPECT_EQ(summaries[1]["result"], c.result);
    EXPECT_EQ(summaries[1]["exit_code"], c.exitCode);
    EXPECT_NE(summaries[1]["message"].get<std::string>().find(c.reason), std::string::npos)
        << summaries[1].dump();
}

// The last lambda names each instance from its name field, giving for example
// Faults/OneFaultyBoard.FailsAloneWithItsReason/FlippedBit. In that row the expected fragment is
// the row's value 0x1234 written with six hex digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, OneFaultyBoard,
    ::testing::Values(
        FaultCase{
            "HangUp", {FaultKind::HangUp, {.packet = 300}}, 4, "board or flash error", "hung up"},
        FaultCase{
            "FlippedBit", {FaultKind::FlipBit, {}, 0x1234, 6}, 1, "flash differs", "0x001234"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ports come in the order board, absent path, board. The table must hold a header and one row
// per port in that order, and the absent port alone makes the exit code 3.
TEST_F(BoardFleet, TableNamesEveryBoardAndStagesAreLinesPerBoard) {
    StartBoards({"nor-16m", "nor-16m"});
    // A path in the scratch folder that is never created, so no device exists there.
    const std::string absent = ScratchPath("no-such-port");
    const FlashRun run = Flash({"--port", boards[0]->DevicePath(), "--port", absent, "--port",
                                boards[1]->DevicePath(), "program",
                                WriteScratch("design.bin", Image(kImageSize))});

    EXPECT_EQ(run.exitCode, 3) << run.err;
    const std::vector<std::string> table = Lines(run.out);
    ASSERT_EQ(table.size(), 4u) << run.out;
    // rfind(x, 0) == 0 is true only when the line starts with x.
    EXPECT_EQ(table[0].rfind("PORT", 0), 0u);
    EXPECT_NE(table[0].find("SERIAL  CHIP"), std::string::npos);
    EXPECT_NE(table[1].find("M25P16"), std::string::npos) << table[1];
    EXPECT_NE(table[1].find("success"), std::string::npos);
    // The absent port's row starts with its path, because the port is the first column.
    EXPECT_EQ(table[2].rfind(absent, 0), 0u);
    EXPECT_NE(table[2].find("port unavailable"), std::string::npos) << table[2];
    EXPECT_NE(table[2].find("is absent"), std::string::npos) << table[2];
    EXPECT_NE(table[3].find("success"), std::string::npos) << table[3];
    // Not on a terminal: each board's finished stages, named by the board.
    for (const char* stage : {": Erasing: ", ": Programming: ", ": Verifying: "}) {
        for (const auto& board : boards) {
            EXPECT_NE(run.err.find(board->DevicePath() + stage), std::string::npos)
                << stage << run.err;
        }
    }
}

// Two boards, and only the first gets the image. The second is left as created and must read back
// 30000 bytes of 0xFF.
TEST_F(BoardFleet, ReadSavesEachBoardToItsOwnFile) {
    StartBoards({"nor-1m", "nor-1m"});
    const std::vector<std::uint8_t> image = Image(kImageSize, 9);
    boards[0]->SetFlash(image);

    const FlashRun run = FlashAll({"read", ScratchPath("flash.bin"), "--length", "30000"});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const auto& board : boards) {
        // The expected file name is worked out with BoardFileName from the one path given to read,
        // using a FleetBoard built from the device path twice and an empty third field.
        const FleetBoard named{board->DevicePath(), board->DevicePath(), ""};
        const std::string saved = BoardFileName(ScratchPath("flash.bin"), named);
        EXPECT_EQ(ReadScratch(saved), board.get() == boards[0].get()
                                          ? image
                                          : std::vector<std::uint8_t>(kImageSize, 0xFF))
            << saved;
    }
}

// COM41 is mapped to the board's own path, so both --port arguments reach one device. The run must
// stop with exit 2 before any packet is served.
TEST_F(BoardFleet, OneBoardNamedTwiceTouchesNone) {
    StartBoards({"nor-1m"});
    Register(41, boards[0]->DevicePath());

    const FlashRun run = Flash({"--port", "COM41", "--port", boards[0]->DevicePath(), "info"});

    EXPECT_EQ(run.exitCode, 2);
    ExpectFailureLine(run, {"are the same board"});
    EXPECT_EQ(boards[0]->PacketsServed(), 0u);
}

// --all finds the boards in a fake system tree: two USB serial devices, each with a link named
// ostrum-<serial>. The summaries follow the order of the serials and name each board's chip.
TEST_F(BoardFleet, AllTakesTheBoardsTheirRulesNameWithSerialNumbers) {
    StartBoards({"nor-16m", "dataflash-2m"});
    SystemTree system(scratch / "machine");
    const char* serials[] = {"OV2-00417", "OV2-00418"};
    for (int i = 0; i < 2; ++i) {
        UsbSerialDevice device;
        device.tty = "ttyACM" + std::to_string(i);
        device.serial = serials[i];
        system.AddUsbSerial(device, i + 1, boards[i]->DevicePath());
        system.AddRuleLink(std::string("ostrum-") + serials[i], device.tty);
    }

    // Calls RunFlash directly instead of Flash, so that OSTRUM_SYSTEM_ROOT can be set beside the
    // port directory.
    const FlashRun run =
        RunFlash({"--all", "--json", "info"}, {{"OSTRUM_PORT_DIR", portDirectory.string()},
                                               {"OSTRUM_SYSTEM_ROOT", system.root.string()}});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json summaries = nlohmann::json::parse(run.out);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0]["serial"], "OV2-00417");
    EXPECT_EQ(summaries[0]["chip"]["name"], "M25P16");
    EXPECT_EQ(summaries[1]["serial"], "OV2-00418");
    EXPECT_EQ(summaries[1]["chip"]["name"], "AT45DB021");
    // The heading on stderr gives the board count and names the boards by their rule link paths.
    EXPECT_NE(run.err.find("info on 2 boards: " + system.Dev("ostrum-OV2-00417")),
              std::string::npos)
        << run.err;
}

// The cases fix the ranking FleetExitCode applies: Success < UsageOrFile < PortUnavailable <
// FlashDiffers < BoardOrFlash. The most serious code wins wherever it sits in the list.
TEST(FleetExitCode, IsTheMostSeriousOfTheBoards) {
    // Success leaves the outcome without a failure. Any other code sets a Failure that carries
    // that code.
    const auto failing = [](ExitCode code) {
        BoardResult result;
        if (code != ExitCode::Success) {
            result.outcome.failure = Failure{code, "step", 0, "reason"};
        }
        return result;
    };
    using E = ExitCode;
    const std::vector<std::pair<std::vector<E>, E>> cases = {
        {{E::Success, E::Success}, E::Success},
        {{E::Success, E::UsageOrFile}, E::UsageOrFile},
        {{E::UsageOrFile, E::PortUnavailable}, E::PortUnavailable},
        {{E::PortUnavailable, E::FlashDiffers, E::Success}, E::FlashDiffers},
        {{E::FlashDiffers, E::BoardOrFlash, E::PortUnavailable}, E::BoardOrFlash},
    };
    for (const auto& [codes, expected] : cases) {
        std::vector<BoardResult> results;
        for (E code : codes) {
            results.push_back(failing(code));
        }
        // On a mismatch, the message shows the expected code as its number.
        EXPECT_EQ(FleetExitCode(results), expected) << static_cast<int>(expected);
    }
}

} // namespace
