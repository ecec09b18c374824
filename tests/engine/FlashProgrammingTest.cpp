// ConfigureBoard on the four chips: traffic, notifications, flash contents, identities, the
// DataFlash page-size switch and a page that fails.
#include "TranscriptFile.h"

#include "engine/ConfigurationRun.h"

#include <gtest/gtest.h>

using namespace enginetest;

namespace {

// Test names may hold only letters, digits and underscores, so each '-' becomes '_': "nor-16m"
// gives "nor_16m".
std::string ChipName(const ChipCase& chip) {
    std::string name = chip.chip;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// An engine with its port open on a virtual board.
struct Bench {
    // Members are built in declaration order, so the board exists before its device path is
    // opened; open keeps the result of OpenPortByName, and the tests treat 0 as success.
    explicit Bench(const sim::BoardOptions& options) : board(options) {
        open = engine.OpenPortByName(board.DevicePath().c_str());
    }
    // For the procedures that ConfigureBoard would otherwise come before.
    void OpenSpi() {
        // SPI is opened only if the port opened; otherwise the port's failure code stays in open.
        // Clearing the transcript leaves only the procedure's own traffic for tests that scan it
        // from the start.
        open = open ? open : engine.SPIOpen(1);
        board.ClearTranscript();
    }
    // Copies the whole flash and slices out [from, from + count); that range must lie within the
    // flash.
    Bytes Flash(std::size_t from, std::size_t count) const {
        const Bytes flash = board.Flash();
        return Bytes(flash.begin() + static_cast<std::ptrdiff_t>(from),
                     flash.begin() + static_cast<std::ptrdiff_t>(from + count));
    }
    sim::VirtualBoard board;
    RecordingEngine engine;
    // Stays nonzero until the constructor stores the open result.
    std::uint32_t open = 1;
};

// --- The whole packet sequence of a small file ---------------------------------------------------

// The transcripts in tests/engine/transcripts, one per chip, state every packet and
// notification of ConfigureBoard and VerifyConfiguration.
class PacketSequence : public ::testing::TestWithParam<ChipCase> {};

TEST_P(PacketSequence, OfASmallFileIsTheTranscriptOfItsChip) {
    const ChipCase& chip = GetParam();
    Bench bench(BoardFor(chip.chip));
    ASSERT_EQ(bench.open, 0u);
    // 300 bytes do not fill a 512-byte span, so the last page written carries buffer bytes past
    // the end of the file.
    const Bytes file = Pattern(300, 7);
    LoadBytes(bench.engine, file);

    EXPECT_EQ(bench.engine.ConfigureBoard(1), 0u);
    EXPECT_EQ(bench.engine.VerifyConfiguration(1), 0u);

    Bytes buffer = file;
    buffer.resize(1024, 0);  // a fresh engine's buffer is zero past the file
    const ExpectedTraffic expected = ReadTranscriptFile(
        std::filesystem::path(OSTRUM_TRANSCRIPT_DIR) / (chip.chip + ".txt"), buffer);
    const Traffic traffic = ReadTranscript(bench.board);
    // Mismatch returns an empty string when every packet and note matches the transcript, and
    // otherwise describes the first difference.
    EXPECT_EQ(expected.Mismatch(traffic, bench.engine.notes), "");
    // Each exchange the engine counted must match one the board served, with none extra on either
    // side.
    EXPECT_EQ(bench.engine.ExchangeCount(), traffic.exchanges.size());
    // The last page carries the buffer past the file.
    EXPECT_EQ(bench.Flash(0, 300), file);
    // 300 + 212 = 512: every chip's run reaches offset 512, and the fresh buffer's zeros land
    // there.
    EXPECT_EQ(bench.Flash(300, 212), Bytes(212, 0));
}

INSTANTIATE_TEST_SUITE_P(FourChips, PacketSequence, ::testing::ValuesIn(AllChips()),
                         [](const auto& info) { return ChipName(info.param); });

// --- Whole runs ---------------------------------------------------------------------------------

class WholeRun : public ::testing::TestWithParam<std::tuple<ChipCase, std::uint32_t>> {};

TEST_P(WholeRun, ProgramsAndVerifiesTheFile) {
    const auto& [chip, length] = GetParam();
    Bench bench(BoardFor(chip.chip));
    ASSERT_EQ(bench.open, 0u);
    // Seeding with length plus identity gives each chip and length its own pattern.
    const Bytes file = Pattern(length, length + chip.identity);
    LoadBytes(bench.engine, file);

    EXPECT_EQ(bench.engine.ConfigureBoard(1), 0u);
    EXPECT_EQ(bench.engine.VerifyConfiguration(1), 0u);

    EXPECT_EQ(bench.Flash(0, length), file);
    // After both calls the engine's flash stage is back to Idle.
    EXPECT_EQ(bench.engine.Stage(), FlashStage::Idle);
}

// The lengths are an empty file, a file inside the first 64 KiB, and 65537 bytes, one byte past
// 65536, so the last byte crosses that boundary.
INSTANTIATE_TEST_SUITE_P(FourChips, WholeRun,
                         ::testing::Combine(::testing::ValuesIn(AllChips()),
                                            ::testing::Values(0u, 300u, 65537u)),
                         [](const auto& info) {
                             // The test name is, for example, "nor_16m_65537".
                             return ChipName(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// What an empty file erases: the family's own area, and nothing else.
struct ErasedCase {
    // Chip name as BoardFor takes it.
    const char* chip;
    // Bytes from offset 0 expected to read 0xFF after the run.
    std::size_t erased;
};
// Failure messages show only the chip name.
void PrintTo(const ErasedCase& c, std::ostream* out) {
    *out << c.chip;
}

class EmptyFile : public ::testing::TestWithParam<ErasedCase> {};

TEST_P(EmptyFile, ErasesTheFamilysAreaAndProgramsNothing) {
    sim::BoardOptions options = BoardFor(GetParam().chip);
    // Filling the first 131072 bytes with a pattern makes erased bytes (0xFF) stand apart from
    // untouched ones.
    options.image = Pattern(131072, 8);
    Bench bench(options);
    ASSERT_EQ(bench.open, 0u);
    LoadBytes(bench.engine, {});

    EXPECT_EQ(bench.engine.ConfigureBoard(1), 0u);
    EXPECT_EQ(bench.engine.VerifyConfiguration(1), 0u);
    const std::size_t erased = GetParam().erased;
    EXPECT_EQ(bench.Flash(0, erased), Bytes(erased, 0xFF));
    // nor-16m erases 65536 bytes and keeps the next 65536; nor-1m erases all 131072, so nothing is
    // kept and this check compares empty ranges.
    const std::size_t kept = 131072 - erased;
    EXPECT_EQ(bench.Flash(erased, kept),
              Bytes(options.image.begin() + static_cast<std::ptrdiff_t>(erased),
                    options.image.begin() + 131072));
    // No frame may carry 0x02 or 0x83, the page-program opcodes that the NOR and DataFlash tests
    // below look for.
    for (int opcode : {0x02, 0x83}) {
        EXPECT_TRUE(ReadTranscript(bench.board).FramesWithOpcode(opcode).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(FourChips, EmptyFile,
                         ::testing::Values(ErasedCase{"nor-1m", 131072},
                                           ErasedCase{"dataflash-2m", 61440},
                                           ErasedCase{"dataflash-16m", 61440},
                                           ErasedCase{"nor-16m", 65536}),
                         [](const auto& info) {
                             // Same renaming as ChipName, applied to the chip field.
                             std::string name = info.param.chip;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// --- Identities ---------------------------------------------------------------------------------

// A bridge whose flash answers the identity read with these bytes.
Bytes IdentityAnswer(const Bytes& packet, std::size_t index, const Bytes& identity) {
    // Every packet gets the default answer; only the one picked out below is altered.
    Bytes answer = FakeBridge::DefaultAnswer(packet, index);
    // Only a packet with 2 in byte 1 and 3 in byte 3 gets the identity, copied in from offset 6.
    // The default answer must be long enough to take it.
    if (packet[1] == 2 && packet[3] == 3) {
        std::copy(identity.begin(), identity.end(), answer.begin() + 6);
    }
    return answer;
}

TEST(Identity, OutsideTheTableGivesThirteenAndTouchesNothing) {
    FakeBridge bridge([](const Bytes& p, std::size_t i) {
        return IdentityAnswer(p, i, {0x1F, 0x26, 0x01});  // the third byte must be 0
    });
    RecordingEngine engine;
    ASSERT_EQ(engine.OpenPortByName(bridge.DevicePath().c_str()), 0u);

    // An identity missing from the table ends ConfigureBoard with kFlashUnsupported and no
    // notification.
    EXPECT_EQ(engine.ConfigureBoard(1), result::kFlashUnsupported);
    EXPECT_TRUE(engine.notes.empty());
    // Pin 4 low, SPI open, the identity read and its deselect: no erase, no release.
    const std::vector<Bytes> packets = bridge.Packets();
    // The packet count shows nothing is sent after the identity read's deselect.
    ASSERT_EQ(packets.size(), 11u);
    EXPECT_EQ(packets.back(), packet::Level(1, 2, 1));
}

struct IdentityFault {
    // Used both as the test name and in printed failures.
    const char* name;
    sim::Fault fault;
};
void PrintTo(const IdentityFault& c, std::ostream* out) {
    *out << c.name;
}

class FailedIdentityRead : public ::testing::TestWithParam<IdentityFault> {};

TEST_P(FailedIdentityRead, GivesThirteen) {
    Bench bench(BoardFor("nor-16m"));
    ASSERT_EQ(bench.open, 0u);
    // The fault is set before ConfigureBoard, so it hits the identity read or its framing.
    bench.board.AddFault(GetParam().fault);
    EXPECT_EQ(bench.engine.ConfigureBoard(1), result::kFlashUnsupported);
    // No erase or program opcode from either family (0xD8, 0x02, 0x50, 0x83) may appear after the
    // identification fails.
    for (int opcode : {0xD8, 0x02, 0x50, 0x83}) {
        EXPECT_TRUE(ReadTranscript(bench.board).FramesWithOpcode(opcode).empty());
    }
}

// The faults are: a failing status or a dropped answer at command 2, a failing status at the 0x9F
// opcode, and a garbled packet start at packet 4.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedIdentityRead,
    ::testing::Values(IdentityFault{"ReadFails", AtCommand(sim::FaultKind::FailStatus, 2)},
                      IdentityFault{"ReadUnanswered", AtCommand(sim::FaultKind::DropAnswer, 2)},
                      IdentityFault{"OpcodeFails", AtOpcode(sim::FaultKind::FailStatus, 0x9F)},
                      IdentityFault{"ReselectFails", AtPacket(sim::FaultKind::GarbageStart, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// The run keeps the read's own failure for the front end.
TEST(FailedIdentityRead, TheRunKeepsTheReadsOwnFailure) {
    sim::VirtualBoard board(BoardFor("nor-16m"));
    board.AddFault(AtCommand(sim::FaultKind::FailStatus, 2));
    RecordingEngine engine;

    const RunOutcome outcome =
        RunConfiguration(engine, board.DevicePath(), RunImage{Pattern(300, 2)});

    // The run's cause is kFlashUnsupported, but the identification record keeps the read's own
    // kBadResponse, so the front end can report both. No identity is available.
    EXPECT_EQ(outcome.failedStep, RunStep::ConfigureBoard);
    EXPECT_TRUE(outcome.cause.IsEngine(result::kFlashUnsupported));
    ASSERT_TRUE(outcome.identification.has_value());
    EXPECT_EQ(outcome.identification->readResult, result::kBadResponse);
    EXPECT_TRUE(outcome.identification->readFailure.IsEngine(result::kBadResponse));
    EXPECT_FALSE(outcome.Identity().has_value());
}

// --- DataFlash ----------------------------------------------------------------------------------

TEST(DataFlash, StandardPagesAreSwitchedAndThePowerCycleAskedFor) {
    sim::BoardOptions options = BoardFor("dataflash-2m");
    // The chip starts with standard page sizes, which the engine must switch before it can
    // program.
    options.powerOfTwoPages = false;
    Bench bench(options);
    ASSERT_EQ(bench.open, 0u);
    const Bytes file = Pattern(1000, 9);
    LoadBytes(bench.engine, file);

    // ConfigureBoard returns 0 even though it stops at the request; verification then fails
    // because nothing was written.
    EXPECT_EQ(bench.engine.ConfigureBoard(1), 0u);

    ExpectedTraffic expected;
    // Pin 4 is made an output and driven low, then SPI opens. The identity and status reads come
    // next, then the four-byte page-size command, and after it the power-cycle request. The four
    // pins are released and no erase or program follows.
    expected.Packet(packet::Direction(1, 4, 0)).Packet(packet::Level(1, 4, 0));
    expected.Packet(packet::OpenSpi()).Reselect().WriteByte(0x9F).Read(3).Deselect();
    expected.Reselect().WriteByte(0xD7).Read(1).Deselect();
    expected.Reselect().WriteByte(0x3D).WriteByte(0x2A).WriteByte(0x80).WriteByte(0xA6);
    expected.Deselect().Notify(LogNote(L"Please power cycle the board and try reconfiguring"));
    for (std::uint8_t pin : {2, 0, 1, 3}) {
        expected.Packet(packet::Direction(1, pin, 1));
    }
    EXPECT_EQ(expected.Mismatch(ReadTranscript(bench.board), bench.engine.notes), "");
    EXPECT_NE(bench.engine.VerifyConfiguration(1), 0u);

    // After the power cycle the chip takes the configuration.
    bench.board.PowerCycle();
    EXPECT_EQ(bench.engine.ConfigureBoard(1), 0u);
    EXPECT_EQ(bench.engine.VerifyConfiguration(1), 0u);
    EXPECT_EQ(bench.Flash(0, file.size()), file);
}

TEST(DataFlash, TheSwitchGivesThirteenWhateverItsDeselectAnswers) {
    sim::BoardOptions options = BoardFor("dataflash-16m");
    options.powerOfTwoPages = false;
    Bench bench(options);
    bench.OpenSpi();
    ASSERT_EQ(bench.open, 0u);
    // SPI open, status read (8 packets), reselect (4), the four bytes, the deselect's level.
    bench.board.AddFault(AtPacket(sim::FaultKind::FailStatus, 19));
    // The only failing packet is the deselect's level, yet the switch still reports
    // kFlashUnsupported.
    EXPECT_EQ(bench.engine.FlashConfigurePageSize(1), result::kFlashUnsupported);
    // The count shows no packet was sent after the failed one.
    EXPECT_EQ(bench.board.PacketsServed(), 19u);
}

TEST(DataFlash, APageThatFailsEndsProgrammingButNotTheRun) {
    Bench bench(BoardFor("dataflash-2m"));
    ASSERT_EQ(bench.open, 0u);
    const Bytes file = Pattern(2000, 10);  // eight pages of 256
    LoadBytes(bench.engine, file);
    // The fault hits the fifth 0x83, so pages 0 to 3 (1024 bytes) are programmed and the fifth
    // page fails.
    bench.board.AddFault(AtOpcode(sim::FaultKind::FailStatus, 0x83, 5));

    // A failed page stops programming, but ConfigureBoard still returns 0.
    EXPECT_EQ(bench.engine.ConfigureBoard(1), 0u);

    EXPECT_EQ(bench.Flash(0, 1024), Bytes(file.begin(), file.begin() + 1024));
    // The rest was erased before programming began and stays 0xFF.
    EXPECT_EQ(bench.Flash(1024, 1024), Bytes(1024, 0xFF));
    const Traffic traffic = ReadTranscript(bench.board);
    ASSERT_GE(traffic.exchanges.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {  // the bus is released all the same
        // The same release order, pins 2, 0, 1, 3, as when the DataFlash switch stops early.
        const std::uint8_t pins[] = {2, 0, 1, 3};
        EXPECT_EQ(traffic.exchanges[traffic.exchanges.size() - 4 + i].packet,
                  packet::Direction(1, pins[i], 1));
    }
    // Only the erase and program messages are logged; the failure adds none.
    EXPECT_EQ(bench.engine.Logs(), (std::vector<std::wstring>{L"Erasing onboard flash...",
                                                              L"Programming onboard flash..."}));
    EXPECT_NE(bench.engine.VerifyConfiguration(1), 0u);
}

// --- Serial NOR ---------------------------------------------------------------------------------

// The sector addresses of FlashEraseRange, read from the packets: 0xD8, then three bytes.
std::vector<std::uint32_t> ErasedSectors(const Traffic& traffic) {
    std::vector<std::uint32_t> sectors;
    const auto& x = traffic.exchanges;
    // Stopping at i + 3 < size keeps the three packets after each 0xD8 in range.
    for (std::size_t i = 0; i + 3 < x.size(); ++i) {
        if (x[i].packet == packet::WriteByte(1, 0xD8)) {
            // Byte 3 of each following packet is one address byte, most significant first: 0x01,
            // 0x00, 0x00 gives 65536.
            sectors.push_back(std::uint32_t{x[i + 1].packet[3]} << 16 |
                              std::uint32_t{x[i + 2].packet[3]} << 8 | x[i + 3].packet[3]);
        }
    }
    return sectors;
}

class EraseRange : public ::testing::TestWithParam<std::tuple<std::uint32_t, std::uint32_t>> {};

TEST_P(EraseRange, ErasesFromSectorZeroToTheOneHoldingTheEnd) {
    const auto [length, sectors] = GetParam();
    Bench bench(BoardFor("nor-16m"));
    bench.OpenSpi();
    ASSERT_EQ(bench.open, 0u);
    EXPECT_EQ(bench.engine.FlashEraseRange(1, length), 0u);

    std::vector<std::uint32_t> expected;
    // The range note is the last byte of the sector holding the end: length 65536 gives 65536 |
    // 0xFFFF = 131071.
    std::vector<Note> notes = {RangeNote(static_cast<std::int32_t>(length | 0xFFFF))};
    for (std::uint32_t i = 0; i < sectors; ++i) {
        expected.push_back(i * 65536);
        // Each sector adds a progress note at its own address, then an events note.
        notes.push_back(ProgressNote(static_cast<std::int32_t>(i * 65536)));
        notes.push_back(EventsNote());
    }
    EXPECT_EQ(ErasedSectors(ReadTranscript(bench.board)), expected);
    EXPECT_EQ(bench.engine.notes, notes);
}

// The length counts as an address to be covered: 0 and 65535 need sector 0, 65536 falls in sector
// 1, and 2097152 | 0xFFFF = 0x20FFFF ends in sector 32, giving 33 sectors.
INSTANTIATE_TEST_SUITE_P(Lengths, EraseRange,
                         ::testing::Values(std::make_tuple(0u, 1u), std::make_tuple(65535u, 1u),
                                           std::make_tuple(65536u, 2u),
                                           std::make_tuple(2097152u, 33u)));

class ProgramPages : public ::testing::TestWithParam<int> {};

TEST_P(ProgramPages, WritesWholePagesAtTheStartAddress) {
    const int family = GetParam();
    Bench bench(BoardFor(family == 1 ? "nor-1m" : "nor-16m"));
    bench.OpenSpi();
    ASSERT_EQ(bench.open, 0u);
    const Bytes data = Pattern(512, 11);
    std::copy(data.begin(), data.end(), bench.engine.fileBuffer.get());

    // The call starts at 65536 with a length of 257, which rounds up to two 256-byte pages, so 512
    // bytes are written.
    EXPECT_EQ(bench.engine.FlashProgramPages(1, bench.engine.fileBuffer.get(), 65536, 257, family),
              0u);

    EXPECT_EQ(bench.Flash(65536, 512), data);  // two whole pages, the second from fileBuffer
    // The progress notes give the address after each page: 65536 + 256 = 65792 and 65536 + 512 =
    // 66048.
    EXPECT_EQ(CollapsePolls(bench.engine.notes),
              (std::vector<Note>{RangeNote(257), ProgressNote(65792), EventsNote(),
                                 ProgressNote(66048), EventsNote()}));
    // The first page's address after its 0x02: one write of three, or three writes of one.
    const Traffic traffic = ReadTranscript(bench.board);
    std::size_t at = 0;
    // This scan assumes a 0x02 packet exists; it has no bound of its own.
    while (traffic.exchanges[at].packet != packet::WriteByte(1, 0x02)) {
        ++at;
    }
    // Family 1 sends the address 0x010000 as one write of three bytes; family 3 sends three
    // one-byte writes.
    if (family == 1) {
        EXPECT_EQ(traffic.exchanges[at + 1].packet, packet::Write(1, {0x01, 0x00, 0x00}));
    } else {
        EXPECT_EQ(traffic.exchanges[at + 1].packet, packet::Write(1, {0x01}));
        EXPECT_EQ(traffic.exchanges[at + 2].packet, packet::Write(1, {0x00}));
        EXPECT_EQ(traffic.exchanges[at + 3].packet, packet::Write(1, {0x00}));
    }
}

// The two values pick nor-1m and nor-16m and the address form each one uses.
INSTANTIATE_TEST_SUITE_P(BothAddressForms, ProgramPages, ::testing::Values(1, 3));

}  // namespace
