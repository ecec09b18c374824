// The fault matrix: a fault of the virtual board, struck at one place of a configuration run,
// on one chip; and what the run must then show.
#pragma once

#include "Boards.h"

#include "engine/ConfigurationRun.h"
#include "sim/VirtualBoard.h"

#include <ostream>
#include <string>
#include <vector>

namespace faults {

// Where in the run the fault strikes.
enum class Place {
    RestartLine,  // the first packet: the FPGA restart line made an output
    SpiMode,      // the run's SPIOpen
    IdentityRead, // the 3-byte read of the JEDEC identity
    Erase,        // the first sector (NOR) or block (DataFlash) erase
    FirstPage,    // the program command of the first page
    MiddlePage,   // the program command of a page in the middle of the file
    ReadBack,     // the second 32-byte read of the verification
    FinalRestart, // the packet that drives the restart line high
};

struct FaultCase {
    std::string chip; // a chip of the virtual board
    sim::FaultKind kind;
    Place place;
};

std::string CaseName(const FaultCase& c);
// The fault kind as it appears in case names: fail, drop, garbage, hangup, staybusy, ...
const char* KindName(sim::FaultKind kind);
void PrintTo(const FaultCase& c, std::ostream* out);

// Every file of the matrix has this size: 6 pages of 256 bytes, 3 of 512.
inline constexpr std::size_t kImageSize = 1300;

// The chips of the virtual board; BoardFor gives a DataFlash already in power-of-two page mode.
const std::vector<std::string>& Chips();
using testsupport::BoardFor;

// The board fault that strikes at the case's place.
sim::Fault FaultFor(const FaultCase& c);

// The cases of the table (FaultTable.cpp) with these fault kinds: failure status, dropped
// answer, garbage answer and hang-up at every place; the flash staying busy where the run waits
// for it; a flipped bit in the first and a middle page.
std::vector<FaultCase> MatrixCases(const std::vector<sim::FaultKind>& kinds);

// The run's result code, by kind.
enum class Code {
    Ok,      // 0
    Bad31,   // result::kBadResponse, the engine's
    Errno,   // the system's error number (the port went away)
    Busy,    // result::kFlashStayedBusy
    // result::kFlashUnsupported: the identity read failed (the read's own failure is kept with
    // the identification)
    NoIdentity,
    Differs, // result::kFileGreater or kFileSmaller: the verification found a difference
};

// The engine's outcome of a case, written out: the configuration run's failing step, its result
// code and its log lines, exactly.
struct FaultOutcome {
    FaultCase fault;
    RunStep step;
    Code code;
    const std::vector<std::wstring>& log;
};
const std::vector<FaultOutcome>& FaultTable();
const FaultOutcome& OutcomeOf(const FaultCase& c);

// What a front end must show: the engine's outcome, passed through.
struct Expected {
    RunStep step = RunStep::None;    // the step that fails
    bool flashDiffers = false;       // ... by a verification mismatch (not a board error)
    Code code = Code::Ok;
    std::vector<std::wstring> log;   // the run's log lines, exactly
    int exitCode = 0;                // ostrum-flash's exit code
    std::vector<std::string> reason; // fragments of ostrum-flash's failure line
    bool stageStopped = false;       // a progress line says where its stage stopped
};
Expected Expect(const FaultCase& c);

} // namespace faults
