/*
 * Supplies the fault matrix's shared pieces: readable case names, the trigger that makes the
 * virtual board strike at a place of the run, the lookup of a case's written outcome in
 * FaultTable, and the translation of that outcome into what the command-line program must show.
 * MatrixCases draws cases from the table by fault kind. FaultFor turns a case into a board fault
 * through TriggerAt. Expect finds the case's row through OutcomeOf and maps its Code to an exit
 * code and failure-line fragments.
 */
#include "FaultCases.h"

#include <algorithm>
#include <stdexcept>

namespace faults {
namespace {

using sim::FaultKind;

constexpr std::uint8_t kNorSectorErase = 0xD8;
constexpr std::uint8_t kNorPageProgram = 0x02;
constexpr std::uint8_t kDataFlashBlockErase = 0x50;
constexpr std::uint8_t kDataFlashBufferToPage = 0x83;
// 0x10 and kImageSize / 2 = 650 = 0x28A are the addresses Expect quotes in its failure line, so
// changing them means changing those strings too.
constexpr std::uint32_t kFlipInFirstPage = 0x10;
constexpr std::uint32_t kFlipInMiddlePage = kImageSize / 2;

// rfind from position 0 matches only at the start, so this is a prefix test.
bool IsDataFlash(const std::string& chip) {
    return chip.rfind("dataflash", 0) == 0;
}

// Only dataflash-16m has 512-byte pages; dataflash-2m counts as 256 here, like the NOR chips.
std::uint32_t PageSize(const std::string& chip) {
    return chip == "dataflash-16m" ? 512 : 256;
}

const char* PlaceName(Place place) {
    switch (place) {
    case Place::RestartLine:
        return "restart_line";
    case Place::SpiMode:
        return "spi_mode";
    case Place::IdentityRead:
        return "identity_read";
    case Place::Erase:
        return "erase";
    case Place::FirstPage:
        return "first_page";
    case Place::MiddlePage:
        return "middle_page";
    case Place::ReadBack:
        return "read_back";
    case Place::FinalRestart:
        return "final_restart";
    }
    // Reached only for a value outside the enumerators, since every case returns.
    return "unknown";
}

// Occurrence 1 strikes the first packet that starts with these bytes; a higher value lets that
// many matches pass first.
sim::FaultTrigger Prefix(std::vector<std::uint8_t> bytes, std::uint64_t occurrence = 1) {
    sim::FaultTrigger when;
    when.prefix = std::move(bytes);
    when.occurrence = occurrence;
    return when;
}

sim::FaultTrigger Opcode(std::uint8_t opcode, std::uint64_t occurrence) {
    sim::FaultTrigger when;
    when.flashOpcode = opcode;
    when.occurrence = occurrence;
    return when;
}

sim::FaultTrigger TriggerAt(const std::string& chip, Place place) {
    const bool dataFlash = IsDataFlash(chip);
    // Rounds up, so a partly filled last page counts: 1300 bytes make 6 pages of 256 or 3 pages of
    // 512.
    const std::uint64_t pages = (kImageSize + PageSize(chip) - 1) / PageSize(chip);
    switch (place) {
    case Place::RestartLine:
        return Prefix({0x7E, 8, 1, 4, 0});
    case Place::SpiMode:
        return Prefix({0x7E, 0});
    case Place::IdentityRead:
        return Prefix({0x7E, 2, 1, 3});
    case Place::Erase:
        return Opcode(dataFlash ? kDataFlashBlockErase : kNorSectorErase, 1);
    case Place::FirstPage:
        return Opcode(dataFlash ? kDataFlashBufferToPage : kNorPageProgram, 1);
    case Place::MiddlePage:
        // The page after the half: occurrence 6 / 2 + 1 = 4 on a 256-byte chip and 3 / 2 + 1 = 2
        // on dataflash-16m.
        return Opcode(dataFlash ? kDataFlashBufferToPage : kNorPageProgram, pages / 2 + 1);
    case Place::ReadBack:
        // Occurrence 2 lets the first 32-byte read through and strikes the second.
        return Prefix({0x7E, 2, 1, 32}, 2);
    case Place::FinalRestart:
        return Prefix({0x7E, 9, 1, 4, 1});
    }
    return {};
}

// What the failure line says of the board, with the result code where it is the board's.
std::vector<std::string> BoardReason(FaultKind kind) {
    switch (kind) {
    case FaultKind::HangUp:
        return {"the board hung up"}; // the system's error number
    case FaultKind::StayBusy:
        return {"the flash stayed busy", "result 0xEFFF0002"};
    case FaultKind::DropAnswer:
        return {"the board did not answer in time: no byte of its", "result 31"};
    default:
        // Covers FailStatus, GarbageStart and every other kind not named above.
        return {"the board answered wrongly", "result 31"};
    }
}

} // namespace

const char* KindName(FaultKind kind) {
    switch (kind) {
    case FaultKind::FailStatus:
        return "fail";
    case FaultKind::DropAnswer:
        return "drop";
    case FaultKind::GarbageStart:
        return "garbage";
    case FaultKind::HangUp:
        return "hangup";
    case FaultKind::StayBusy:
        return "staybusy";
    case FaultKind::FlipBit:
        return "flipbit";
    case FaultKind::SlowAnswer:
        return "slow";
    }
    return "unknown";
}

std::string CaseName(const FaultCase& c) {
    std::string name = c.chip + "_" + KindName(c.kind) + "_" + PlaceName(c.place);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << CaseName(c);
}

const std::vector<std::string>& Chips() {
    static const std::vector<std::string> chips = {"nor-1m", "nor-16m", "dataflash-2m",
                                                   "dataflash-16m"};
    return chips;
}

sim::Fault FaultFor(const FaultCase& c) {
    sim::Fault fault{c.kind, TriggerAt(c.chip, c.place)};
    if (c.kind == FaultKind::FlipBit) {
        // Struck by the program of the page that holds the address, whichever packet that is.
        fault.when = {};
        // Address and bit are paired per place, so each place flips a different bit.
        fault.address = c.place == Place::FirstPage ? kFlipInFirstPage : kFlipInMiddlePage;
        fault.bit = c.place == Place::FirstPage ? 3 : 5;
    }
    return fault;
}

std::vector<FaultCase> MatrixCases(const std::vector<sim::FaultKind>& kinds) {
    std::vector<FaultCase> cases;
    // Kinds form the outer loop, so cases come grouped in the order given and then in table order,
    // and a kind listed twice yields its cases twice.
    for (FaultKind kind : kinds) {
        for (const FaultOutcome& row : FaultTable()) {
            if (row.fault.kind == kind) {
                cases.push_back(row.fault);
            }
        }
    }
    return cases;
}

const FaultOutcome& OutcomeOf(const FaultCase& c) {
    for (const FaultOutcome& row : FaultTable()) {
        if (row.fault.chip == c.chip && row.fault.kind == c.kind && row.fault.place == c.place) {
            return row;
        }
    }
    // A case with no written row fails loudly here rather than being checked against a default
    // outcome.
    throw std::invalid_argument("no outcome written for " + CaseName(c));
}

// The command line's and the window's part: the engine's outcome in their words.
Expected Expect(const FaultCase& c) {
    const FaultOutcome& row = OutcomeOf(c);
    Expected e;
    e.step = row.step;
    e.code = row.code;
    e.log = row.log;
    // An Ok row keeps exit code 0 and no reason fragments.
    if (row.code == Code::Ok) {
        return e;
    }
    // A verification mismatch exits with 1, apart from the board errors below, which exit with 4.
    if (row.code == Code::Differs) {
        e.flashDiffers = true;
        e.exitCode = 1;
        e.reason = {"the flash differs from", "[step: verify the flash"};
        if (c.kind == FaultKind::FlipBit) {
            e.reason.push_back(c.place == Place::FirstPage ? "at address 0x000010"
                                                           : "at address 0x00028A");
        }
        return e;
    }
    e.exitCode = 4;
    e.reason = BoardReason(c.kind);
    e.reason.push_back(std::string("[step: ") + RunStepName(row.step));
    // A failed restart step adds its own line after the step name.
    if (row.step == RunStep::RebootLevel) {
        e.reason.push_back("the FPGA could not be restarted");
    }
    // Only a fault in mid-programming expects a progress line saying where its stage stopped.
    e.stageStopped = c.place == Place::MiddlePage;
    return e;
}

} // namespace faults
