// Faults at each stage of a fast run, through the shared configuration run in this process:
// a failed answer, a dropped one, a hang-up, a flash stuck busy and a flipped bit. A burst is done
// again one exchange at a time after an answer that fails, and a unit that read back wrong is
// written once more, so a single bad answer or bit costs time, not the run. A run that succeeds
// has put the file in the flash, and one that fails says so.
#include "FaultCases.h"
#include "Images.h"
#include "RecordingEngine.h"
#include "Scratch.h"

#include "engine/ConfigurationRun.h"
#include "engine/FlashMethod.h"
#include "sim/VirtualBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;
using sim::FaultKind;
using testsupport::Bytes;
using testsupport::Image;
using testsupport::RecordingEngine;
using testsupport::Scratch;

constexpr std::uint32_t kBusyBoundMs = 1200;
constexpr std::size_t kSize = 3000; // NOR: 12 pages; DataFlash 16 Mbit: 6 pages

// NextBuffer: a DataFlash page's data on its way into one buffer while the chip programs the
// page before from the other. StatusSamples: the status frame ahead of a serial NOR page,
// pipelined.
enum class Stage { Erase, FirstPage, MiddlePage, NextBuffer, StatusSamples, StatusRead, ReadBack };

struct FastFault {
    const char* chip;
    FaultKind kind;
    Stage stage;
};

const char* StageName(Stage stage) {
    switch (stage) {
    case Stage::Erase:
        return "erase";
    case Stage::FirstPage:
        return "first_page";
    case Stage::MiddlePage:
        return "middle_page";
    case Stage::NextBuffer:
        return "next_buffer";
    case Stage::StatusSamples:
        return "status_samples";
    case Stage::StatusRead:
        return "status_read";
    case Stage::ReadBack:
        break;
    }
    return "read_back";
}

std::string Name(const FastFault& c) {
    std::string name = std::string(c.chip) + "_" + KindName(c.kind) + "_" + StageName(c.stage);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

bool IsDataFlash(const FastFault& c) {
    return std::string(c.chip).starts_with("dataflash");
}

// The second 32-byte SPI read is the read-back's.
const std::vector<std::uint8_t> kRead32{0x7E, 0x02, 0x01, 0x20};
// Pipelined, a serial NOR program piece is preceded by a status frame: its opcode and 63 bytes
// of 0xFF in one write.
const std::vector<std::uint8_t> kStatusFill{0x7E, 0x03, 0x01, 0x40, 0x00, 0x00, 0x05, 0xFF};

// The packet the fault strikes: the opcode packet of a flash command (its first write), the
// second 32-byte read of the read-back. A DataFlash loads buffer 1 and programs page 0 from it
// (0x83); then each page from buffer 2 (0x86, data by 0x87) or buffer 1 (0x83, data by 0x84).
sim::Fault FaultFor(const FastFault& c) {
    const bool dataFlash = IsDataFlash(c);
    sim::Fault fault{c.kind};
    switch (c.stage) {
    case Stage::Erase:
        fault.when = {.flashOpcode = 0xD8};
        break;
    case Stage::FirstPage:
        fault.when = {.flashOpcode = dataFlash ? 0x83 : 0x02};
        break;
    case Stage::MiddlePage:
        fault.when = dataFlash ? sim::FaultTrigger{.flashOpcode = 0x86, .occurrence = 2}
                               : sim::FaultTrigger{.flashOpcode = 0x02, .occurrence = 4};
        break;
    case Stage::NextBuffer:
        fault.when = {.flashOpcode = 0x87, .occurrence = 2};
        break;
    case Stage::StatusSamples:
        fault.when = {.occurrence = 7, .prefix = kStatusFill}; // the second page's
        break;
    case Stage::StatusRead:
        fault.when = {.flashOpcode = dataFlash ? 0xD7 : 0x05, .occurrence = 3};
        break;
    case Stage::ReadBack:
        fault.when = {.occurrence = 2, .prefix = kRead32};
        break;
    }
    if (c.kind == FaultKind::FlipBit) {
        fault.address = static_cast<std::uint32_t>(kSize - 100); // a page after the trigger
        fault.bit = 5;
    }
    return fault;
}

// A run gets over one bad answer and over a bit that programmed wrong once (the read-back
// finds it, and the unit is written again); nothing gets over a board that has gone or a flash
// that stays busy.
bool MustFail(const FastFault& c) {
    return c.kind == FaultKind::HangUp || c.kind == FaultKind::StayBusy;
}

class FastFaultTest : public ::testing::TestWithParam<FastFault> {};

TEST_P(FastFaultTest, EndsInAFailureOrInTheFileInTheFlashNeverInAFalseSuccess) {
    const FastFault& c = GetParam();
    Scratch scratch;
    const Bytes image = Image(kSize, 5);
    const std::wstring file = scratch.Write("design.bin", image).wstring();
    sim::BoardOptions options = BoardFor(c.chip);
    options.busyPolls = 2;
    sim::VirtualBoard board(options);
    board.SetFlash(Bytes(kSize + 1024, 0x00)); // programmed before: a serial NOR needs its erase
    board.AddFault(FaultFor(c));
    RecordingEngine engine;
    engine.SetFlashBusyTimeout(kBusyBoundMs);

    const Clock::time_point start = Clock::now();
    const RunOutcome outcome = RunConfiguration(engine, board.DevicePath(), file, FlashMethod::Fast);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kBusyBoundMs + 3000));

    const Bytes flash = board.Flash();
    const bool fileInFlash = std::equal(image.begin(), image.end(), flash.begin());
    if (outcome.Succeeded()) {
        EXPECT_TRUE(fileInFlash) << "a false success";
        EXPECT_TRUE(board.Fpga().configured);
    }
    EXPECT_EQ(!outcome.Succeeded(), MustFail(c))
        << RunStepName(outcome.failedStep) << ", result " << outcome.result;
    if (c.kind == FaultKind::StayBusy) {
        EXPECT_EQ(outcome.result, result::kFlashStayedBusy);
    }
    EXPECT_FALSE(engine.PortIsOpen());
}

// The stages a chip goes through.
std::vector<Stage> StagesOf(bool dataFlash) {
    if (dataFlash) {
        return {Stage::FirstPage, Stage::MiddlePage, Stage::NextBuffer, Stage::StatusRead,
                Stage::ReadBack};
    }
    return {Stage::Erase,      Stage::FirstPage, Stage::MiddlePage,
            Stage::StatusRead, Stage::ReadBack,  Stage::StatusSamples};
}

std::vector<FastFault> Cases() {
    std::vector<FastFault> cases;
    for (const char* chip : {"nor-16m", "dataflash-16m"}) {
        const bool dataFlash = std::string(chip).starts_with("dataflash");
        for (FaultKind kind : {FaultKind::FailStatus, FaultKind::DropAnswer, FaultKind::HangUp}) {
            for (Stage stage : StagesOf(dataFlash)) {
                cases.push_back({chip, kind, stage});
            }
        }
        cases.push_back({chip, FaultKind::StayBusy, Stage::FirstPage});
        if (!dataFlash) {
            cases.push_back({chip, FaultKind::StayBusy, Stage::Erase});
        }
        cases.push_back({chip, FaultKind::FlipBit, Stage::MiddlePage});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Stages, FastFaultTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return Name(info.param); });

} // namespace
} // namespace faults
