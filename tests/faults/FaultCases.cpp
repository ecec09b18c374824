#include "FaultCases.h"

#include <algorithm>

namespace faults {
namespace {

using sim::FaultKind;

constexpr std::uint8_t kNorSectorErase = 0xD8;
constexpr std::uint8_t kNorPageProgram = 0x02;
constexpr std::uint8_t kDataFlashBlockErase = 0x50;
constexpr std::uint8_t kDataFlashBufferToPage = 0x83;
constexpr std::uint32_t kFlipInFirstPage = 0x10;
constexpr std::uint32_t kFlipInMiddlePage = kImageSize / 2;

bool IsDataFlash(const std::string& chip) {
    return chip.rfind("dataflash", 0) == 0;
}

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
    return "unknown";
}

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
        return Opcode(dataFlash ? kDataFlashBufferToPage : kNorPageProgram, pages / 2 + 1);
    case Place::ReadBack:
        return Prefix({0x7E, 2, 1, 32}, 2);
    case Place::FinalRestart:
        return Prefix({0x7E, 9, 1, 4, 1});
    }
    return {};
}

// The lines the engine itself logs for the chip, up to a failure at `place`.
std::vector<std::wstring> EngineLines(const std::string& chip, Place place) {
    std::vector<std::wstring> lines;
    if (chip == "nor-16m") {
        lines = {L"Erasing flash sectors", L"Programming flash"};
    } else if (IsDataFlash(chip)) {
        lines = {L"Erasing onboard flash...", L"Programming onboard flash..."};
    }
    if (place <= Place::IdentityRead) {
        lines.clear();
    } else if (place == Place::Erase && chip == "nor-16m") {
        lines.resize(1);
    }
    return lines;
}

std::vector<std::wstring> Concat(std::vector<std::wstring> first,
                                 const std::vector<std::wstring>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// What the failure line says of the board, with the result code where it is the board's.
std::vector<std::string> BoardReason(FaultKind kind) {
    switch (kind) {
    case FaultKind::HangUp:
        return {"the board hung up"}; // the system's error number
    case FaultKind::StayBusy:
        return {"the flash stayed busy", "result 0xEFFF0002"};
    default:
        return {"the board did not answer, or answered wrongly", "result 31"};
    }
}

const std::wstring kStarted = L"Configuration download started...";
const std::wstring kFailed = L"Configuration failed...";

Expected Success(const std::string& chip) {
    Expected e;
    e.log =
        Concat({kStarted}, Concat(EngineLines(chip, Place::FinalRestart),
                                  {L"Verifying configuration...", L"Configuration succcessful...",
                                   L"Rebooting FPGA...", L"Done..."}));
    e.reason = {};
    return e;
}

Expected FlashDiffers(const FaultCase& c) {
    Expected e;
    e.step = RunStep::VerifyConfiguration;
    e.flashDiffers = true;
    std::vector<std::wstring> engineLines = EngineLines(c.chip, Place::FinalRestart);
    if (c.kind == FaultKind::StayBusy && c.place == Place::Erase) {
        engineLines.resize(1); // a DataFlash stuck in its erase is not programmed at all
    }
    e.log = Concat({kStarted},
                   Concat(engineLines, {L"Verifying configuration...", L"Configuration faild..."}));
    e.exitCode = 1;
    e.reason = {"the flash differs from", "[step: verify the flash"};
    if (c.kind == FaultKind::FlipBit) {
        e.reason.push_back(c.place == Place::FirstPage ? "at address 0x000010"
                                                       : "at address 0x00028A");
    }
    return e;
}

Expected BoardError(const FaultCase& c, RunStep step, std::vector<std::wstring> tail) {
    Expected e;
    e.step = step;
    e.log = Concat({kStarted}, tail);
    e.exitCode = 4;
    e.reason = BoardReason(c.kind);
    e.reason.push_back(std::string("[step: ") + RunStepName(step));
    e.stageStopped = c.place == Place::MiddlePage;
    return e;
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
        fault.address = c.place == Place::FirstPage ? kFlipInFirstPage : kFlipInMiddlePage;
        fault.bit = c.place == Place::FirstPage ? 3 : 5;
    }
    return fault;
}

std::vector<FaultCase> MatrixCases(const std::vector<sim::FaultKind>& kinds) {
    static const Place everywhere[] = {Place::RestartLine, Place::SpiMode,     Place::IdentityRead,
                                       Place::Erase,       Place::FirstPage,   Place::MiddlePage,
                                       Place::ReadBack,    Place::FinalRestart};
    std::vector<FaultCase> cases;
    for (FaultKind kind : kinds) {
        for (const std::string& chip : Chips()) {
            for (Place place : everywhere) {
                const bool waitsFollow = place == Place::Erase || place == Place::FirstPage ||
                                         place == Place::MiddlePage;
                const bool programs = place == Place::FirstPage || place == Place::MiddlePage;
                if ((kind == FaultKind::StayBusy && !waitsFollow) ||
                    (kind == FaultKind::FlipBit && !programs)) {
                    continue;
                }
                cases.push_back({chip, kind, place});
            }
        }
    }
    return cases;
}

Expected Expect(const FaultCase& c) {
    const bool dataFlash = IsDataFlash(c.chip);
    const bool hangUp = c.kind == FaultKind::HangUp;
    const std::vector<std::wstring> programFailed =
        Concat(EngineLines(c.chip, c.place), {L"ConfigureBoard faild...", kFailed});
    switch (c.place) {
    case Place::RestartLine:
        return BoardError(c, RunStep::RestartLineDirection,
                          {L"SPISetIODirection faild...", kFailed});
    case Place::SpiMode:
        return BoardError(c, RunStep::SPIOpen, {L"SPIOpen faild...", kFailed});
    case Place::IdentityRead:
        // The run's code is 13 (no known identity), but the command line names the read's own
        // failure, which the engine keeps.
        return BoardError(c, RunStep::ConfigureBoard, programFailed);
    case Place::Erase:
    case Place::FirstPage:
    case Place::MiddlePage:
        if (c.kind == FaultKind::FlipBit) {
            return FlashDiffers(c);
        }
        if (!dataFlash || hangUp) {
            return BoardError(c, RunStep::ConfigureBoard, programFailed);
        }
        // DataFlash: a block erase that fails is passed over (each page program erases its
        // page anyway); a page that fails ends the programming, and the verification tells.
        if (c.place == Place::Erase && c.kind != FaultKind::StayBusy) {
            return Success(c.chip);
        }
        return FlashDiffers(c);
    case Place::ReadBack:
        return BoardError(c, RunStep::VerifyConfiguration,
                          Concat(EngineLines(c.chip, c.place),
                                 {L"Verifying configuration...", L"Configuration faild..."}));
    case Place::FinalRestart: {
        Expected e =
            BoardError(c, RunStep::RebootLevel,
                       Concat(EngineLines(c.chip, c.place),
                              {L"Verifying configuration...", L"Configuration succcessful...",
                               L"Rebooting FPGA...", kFailed}));
        e.reason.push_back("the FPGA could not be restarted");
        return e;
    }
    }
    return {};
}

} // namespace faults
