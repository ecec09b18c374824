// --fast (the pipelined method): the flash read first, only the units that differ written, the
// bytes around the image kept, a run broken off finished by the next, and no refused or lost
// packet anywhere in a burst able to make a chip do what the tool did not send.
#include "EngineTestSupport.h"

#include "engine/ConfigurationRun.h"
#include "engine/FlashMethod.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace enginetest {
namespace {

std::string TestName(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

RunOutcome RunFast(sim::VirtualBoard& board, const Bytes& image, spartanConfig& engine,
                   BackupSink backup = {}) {
    RunImage run{image};
    run.saveBackup = std::move(backup);
    return RunConfiguration(engine, board.DevicePath(), run, FlashMethod::Fast);
}

RunOutcome RunFast(sim::VirtualBoard& board, const Bytes& image) {
    spartanConfig engine;
    return RunFast(board, image, engine);
}

// The first bytes of the flash hold the image.
::testing::AssertionResult HoldsImage(const sim::VirtualBoard& board, const Bytes& image) {
    const Bytes flash = board.Flash();
    const auto inside = std::mismatch(image.begin(), image.end(), flash.begin());
    if (inside.first != image.end()) {
        return ::testing::AssertionFailure()
               << "the image differs at " << (inside.first - image.begin());
    }
    return ::testing::AssertionSuccess();
}

// Past the image's `length` bytes the flash holds what `before` held.
::testing::AssertionResult KeepsOutside(const sim::VirtualBoard& board, std::size_t length,
                                        const Bytes& before) {
    const Bytes flash = board.Flash();
    const auto outside = std::mismatch(flash.begin() + length, flash.end(), before.begin() + length);
    if (outside.first != flash.end()) {
        return ::testing::AssertionFailure()
               << "the flash outside the image changed at " << (outside.first - flash.begin());
    }
    return ::testing::AssertionSuccess();
}

std::uint32_t UnitOf(const sim::VirtualBoard& board) {
    return board.Chip().family == sim::ChipFamily::DataFlash ? board.Chip().pageSize
                                                             : board.Chip().eraseSize;
}

class FlashUpdateTest : public ::testing::TestWithParam<const char*> {};

// A partly covered unit keeps its bytes outside the image; the same image again is read and
// nothing written.
TEST_P(FlashUpdateTest, KeepsThePartlyCoveredUnitAndWritesNothingTheSecondTime) {
    sim::VirtualBoard board(BoardFor(GetParam()));
    const std::uint32_t unit = UnitOf(board);
    const Bytes before = Pattern(board.Chip().size, 9);
    board.SetFlash(before);
    const std::uint32_t units = std::min(3u, board.Chip().size / unit);
    const Bytes image = Pattern((units - 1) * unit + unit / 3, 4);

    const RunOutcome first = RunFast(board, image);
    ASSERT_TRUE(first.Succeeded()) << RunStepName(first.failedStep) << " " << first.result;
    EXPECT_TRUE(HoldsImage(board, image));
    EXPECT_TRUE(KeepsOutside(board, image.size(), before));
    ASSERT_TRUE(first.update.has_value());
    EXPECT_EQ(first.update->changedUnits, units);
    EXPECT_EQ(first.update->coveredUnits, units);

    board.ClearTranscript();
    const RunOutcome again = RunFast(board, image);
    ASSERT_TRUE(again.Succeeded());
    ASSERT_TRUE(again.update.has_value());
    EXPECT_EQ(again.update->changedUnits, 0u);
    EXPECT_EQ(again.update->coveredUnits, units);
    for (int opcode : ReadTranscript(board).Opcodes()) {
        EXPECT_TRUE(opcode == 0x9F || opcode == 0x03 || opcode == 0x05 || opcode == 0xD7)
            << "opcode " << opcode << " sent for an image already on the board";
    }
}

// The backup holds what the covered units held before the run.
TEST_P(FlashUpdateTest, BacksUpTheCoveredUnitsBeforeWritingThem) {
    sim::VirtualBoard board(BoardFor(GetParam()));
    const std::uint32_t unit = UnitOf(board);
    const Bytes before = Pattern(board.Chip().size, 5);
    board.SetFlash(before);
    Bytes saved;
    spartanConfig engine;
    const RunOutcome outcome =
        RunFast(board, Pattern(unit + 10, 1), engine, [&](std::span<const std::uint8_t> bytes) {
            saved.assign(bytes.begin(), bytes.end());
            return std::uint32_t{0};
        });
    ASSERT_TRUE(outcome.Succeeded());
    EXPECT_EQ(saved, Bytes(before.begin(), before.begin() + 2 * unit));
}

// A backup that cannot be saved ends the run before anything is written, and the FPGA restarts
// from the flash as it was.
TEST_P(FlashUpdateTest, ABackupThatFailsWritesNothing) {
    sim::VirtualBoard board(BoardFor(GetParam()));
    const Bytes before = Pattern(board.Chip().size, 5);
    board.SetFlash(before);
    spartanConfig engine;
    const RunOutcome outcome = RunFast(board, Pattern(1000, 1), engine,
                                       [](std::span<const std::uint8_t>) { return 28u; });
    EXPECT_EQ(outcome.failedStep, RunStep::ConfigureBoard);
    EXPECT_EQ(outcome.result, 28u);
    EXPECT_EQ(board.Flash(), before);
    EXPECT_EQ(board.Fpga().restarts, 1u);
}

// Broken off (the chip stays busy after the second unit's program until the wait gives up),
// then run again: only what is still different is written.
TEST_P(FlashUpdateTest, ARunAgainAfterAFailureWritesOnlyTheRest) {
    sim::VirtualBoard board(BoardFor(GetParam()));
    const std::uint32_t unit = UnitOf(board);
    const bool dataFlash = board.Chip().family == sim::ChipFamily::DataFlash;
    board.SetFlash(Bytes(board.Chip().size, 0x00));
    const std::uint32_t units = std::min(5u, board.Chip().size / unit);
    const Bytes image = Pattern(units * unit - 7, 3);
    // The last erase but one or more (serial NOR), or the second page program (DataFlash).
    board.AddFault(
        AtOpcode(sim::FaultKind::StayBusy, dataFlash ? 0x86 : 0xD8, dataFlash ? 1 : std::max(2u, units - 1)));

    spartanConfig engine;
    engine.SetFlashBusyTimeout(300);
    const RunOutcome broken = RunFast(board, image, engine);
    ASSERT_FALSE(broken.Succeeded());
    board.ClearFaults();
    board.PowerCycle();
    const Bytes flash = board.Flash();
    std::uint32_t stillDifferent = 0;
    for (std::uint32_t at = 0; at < units * unit; at += unit) {
        const std::size_t end = std::min<std::size_t>(at + unit, image.size());
        const bool same = std::equal(image.begin() + at, image.begin() + end, flash.begin() + at);
        stillDifferent += same ? 0 : 1;
    }
    ASSERT_GT(stillDifferent, 0u);
    ASSERT_LT(stillDifferent, units);

    const RunOutcome resumed = RunFast(board, image);
    ASSERT_TRUE(resumed.Succeeded());
    ASSERT_TRUE(resumed.update.has_value());
    EXPECT_EQ(resumed.update->changedUnits, stillDifferent);
    EXPECT_TRUE(HoldsImage(board, image));
}

// DataFlash: a page that reads erased is programmed without the erase, and a block whose
// pages all need their erase is erased whole; the page past the block, partly covered, keeps
// its other bytes.
struct DataFlashWriteCase {
    const char* name;
    std::uint8_t before;     // every byte of the flash before the run
    int blockErases;         // 0x50
    int programsWithErase;   // 0x83 and 0x86
    int programsOnErased;    // 0x88 and 0x89
};

class DataFlashWriteTest : public ::testing::TestWithParam<DataFlashWriteCase> {};

TEST_P(DataFlashWriteTest, ErasesOnlyWhatMustBeErasedAndTheQuickestWay) {
    sim::VirtualBoard board(BoardFor("dataflash-16m"));
    const std::uint32_t page = board.Chip().pageSize;
    const Bytes before(board.Chip().size, GetParam().before);
    board.SetFlash(before);
    const Bytes image = Pattern(8 * page + 100, 6);

    const RunOutcome outcome = RunFast(board, image);
    ASSERT_TRUE(outcome.Succeeded()) << RunStepName(outcome.failedStep) << " " << outcome.result;
    EXPECT_TRUE(HoldsImage(board, image));
    EXPECT_TRUE(KeepsOutside(board, image.size(), before));
    const std::vector<int> opcodes = ReadTranscript(board).Opcodes();
    const auto count = [&](std::initializer_list<int> wanted) {
        return std::count_if(opcodes.begin(), opcodes.end(), [&](int opcode) {
            return std::find(wanted.begin(), wanted.end(), opcode) != wanted.end();
        });
    };
    EXPECT_EQ(count({0x50}), GetParam().blockErases);
    EXPECT_EQ(count({0x83, 0x86}), GetParam().programsWithErase);
    EXPECT_EQ(count({0x88, 0x89}), GetParam().programsOnErased);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, DataFlashWriteTest,
    ::testing::Values(DataFlashWriteCase{"erased", 0xFF, 0, 0, 9},
                      DataFlashWriteCase{"written", 0x00, 1, 1, 8}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Chips, FlashUpdateTest,
                         ::testing::Values("nor-1m", "nor-16m", "dataflash-2m", "dataflash-16m"),
                         [](const auto& info) { return TestName(info.param); });

// A packet refused, or carried out without an answer, at every position of the bursts that
// write: the flash outside the image never changes, and a run that says success holds the
// image. The scenario keeps the bursts short: serial NOR, a sector that needs only one page
// programmed (no erase), and one that needs its erase; DataFlash, two pages (one through each
// buffer), the second partly covered, erased (programmed without the erase) or holding other
// bytes (with it). Where the bursts are long (an erase's wait), the first positions.
struct InjectionCase {
    const char* name;
    const char* chip;
    bool erase; // the sector or the pages must be erased
};

class BurstInjectionTest : public ::testing::TestWithParam<InjectionCase> {
protected:
    void SetUp() override {
        sim::VirtualBoard probe(BoardFor(GetParam().chip));
        const std::uint32_t size = probe.Chip().size;
        const bool dataFlash = probe.Chip().family == sim::ChipFamily::DataFlash;
        const std::uint32_t page = probe.Chip().pageSize;
        before = Pattern(size, 11);
        image = dataFlash ? Pattern(page + 100, 2) : Pattern(3000, 2);
        if (!dataFlash) {
            // The sector holds the image already, but for page 2: erased, or all zero (which
            // only an erase can change).
            std::copy(image.begin(), image.end(), before.begin());
            std::fill_n(before.begin() + 2 * page, page, GetParam().erase ? 0x00 : 0xFF);
        } else if (!GetParam().erase) {
            std::fill_n(before.begin(), 2 * page, 0xFF);
        }
    }

    // Packets from the first that writes (write enable, buffer write) to the read-back's first.
    std::pair<std::uint64_t, std::uint64_t> WritingPackets() {
        sim::VirtualBoard board(BoardFor(GetParam().chip));
        board.SetFlash(before);
        const RunOutcome clean = RunFast(board, image);
        EXPECT_TRUE(clean.Succeeded());
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        for (const Exchange& exchange : ReadTranscript(board).exchanges) {
            const Bytes& p = exchange.packet;
            if (p.size() < 7 || p[1] != 3) {
                continue;
            }
            const bool writes = p[6] == 0x06 || p[6] == 0x84 || p[6] == 0x87;
            if (first == 0 && writes) {
                first = exchange.seq;
            } else if (first != 0 && p[6] == 0x03) {
                last = exchange.seq;
                break;
            }
        }
        EXPECT_NE(first, 0u);
        EXPECT_NE(last, 0u);
        return {first, last};
    }

    Bytes before;
    Bytes image;
};

TEST_P(BurstInjectionTest, NoFailedPacketChangesTheFlashOutsideTheImage) {
    const auto [first, last] = WritingPackets();
    const std::size_t positions = GetParam().erase ? std::min<std::uint64_t>(last, first + 24) : last;
    for (sim::FaultKind kind : {sim::FaultKind::FailStatus, sim::FaultKind::DropAnswer}) {
        for (std::uint64_t at = first; at <= positions; ++at) {
            SCOPED_TRACE(testing::Message() << (kind == sim::FaultKind::FailStatus ? "refused"
                                                                                   : "dropped")
                                            << " packet " << at);
            sim::BoardOptions options = BoardFor(GetParam().chip);
            options.keepTranscript = false;
            sim::VirtualBoard board(options);
            board.SetFlash(before);
            board.AddFault(AtPacket(kind, at));
            const RunOutcome outcome = RunFast(board, image);
            EXPECT_TRUE(KeepsOutside(board, image.size(), before));
            EXPECT_TRUE(outcome.Succeeded()) << RunStepName(outcome.failedStep) << " "
                                             << outcome.result;
            if (outcome.Succeeded()) {
                EXPECT_TRUE(HoldsImage(board, image));
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, BurstInjectionTest,
    ::testing::Values(InjectionCase{"nor_1m_program", "nor-1m", false},
                      InjectionCase{"nor_16m_program", "nor-16m", false},
                      InjectionCase{"nor_16m_erase", "nor-16m", true},
                      InjectionCase{"dataflash_2m", "dataflash-2m", false},
                      InjectionCase{"dataflash_16m", "dataflash-16m", false},
                      InjectionCase{"dataflash_16m_erase", "dataflash-16m", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace enginetest
