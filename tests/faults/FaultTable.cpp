// The fault matrix's outcomes at the engine, written out case by case: the configuration run's
// failing step, its result code and its log lines. Read it as the statement of what the run does
// when the board fails at each place; the tests compare the run with it, they do not derive it.
//
// Worth knowing when reading it: a DataFlash block erase that fails is passed over (each page
// program erases its page anyway) and a page that fails ends the programming, which the
// verification then finds; a DataFlash stuck busy in its erase is not programmed at all; the
// 1-Mbit chip's run logs nothing of its own between "started" and "Verifying".
#include "FaultCases.h"

namespace faults {

// Builds the table once, on the first call, as a function-local static, and returns a reference to
// it, so every caller shares one vector for the whole process. Each row is a case key of chip,
// fault kind and place, then the step the run stops at, the result code class and the exact log.
// Rows run by kind, then chip, then place: FailStatus, DropAnswer, GarbageStart and HangUp each
// give 4 chips × 8 places, StayBusy only Erase and the two pages, FlipBit only the two pages,
// which makes 148 rows in all.
const std::vector<FaultOutcome>& FaultTable() {
    using enum sim::FaultKind;
    using enum Place;
    using enum Code;
    using S = RunStep;
    using Log = std::vector<std::wstring>;
    // The log lines, each set once.
    static const Log kRestartLineFailed = {
        L"Configuration download started...",
        L"SPISetIODirection faild...",
        L"Configuration failed...",
    };
    // Like kRestartLineFailed above, this set ends straight after the opening line, before any
    // line that names the flash, so all four chips share it. Every kind with a row at this place
    // gives Bad31, except HangUp, which gives Errno. A new chip would reuse these two sets for its
    // RestartLine and SpiMode rows.
    static const Log kSpiModeFailed = {
        L"Configuration download started...",
        L"SPIOpen faild...",
        L"Configuration failed...",
    };
    // The ConfigureBoard failure with no step of its own logged. All four chips use it when the
    // identity read fails, with code NoIdentity, for which the test also requires an
    // identification that reports it was not read. The 1-Mbit NOR chip also uses it for Erase,
    // FirstPage and MiddlePage under every kind that reaches them except FlipBit. For that chip
    // those rows therefore differ only in code: Bad31, Errno for HangUp and Busy for StayBusy.
    static const Log kProgramFailed = {
        L"Configuration download started...",
        L"ConfigureBoard faild...",
        L"Configuration failed...",
    };
    // Verification failure for the 1-Mbit NOR chip. ReadBack faults give Bad31, or Errno for
    // HangUp. FlipBit on either page gives Differs, the only code for which the test also requires
    // a first difference. Its last line is not the same string as the last line of the other
    // failure sets, and the test compares whole vectors, so each set must keep the engine's exact
    // text.
    static const Log kVerifyFailed = {
        L"Configuration download started...",
        L"Verifying configuration...",
        L"Configuration faild...",
    };
    // Reboot failure after a passed verification, for the 1-Mbit NOR chip. The success line is
    // logged before the reboot is tried, so a log that holds that line can still end in failure,
    // at step RebootLevel. The code is Bad31, or Errno for HangUp; StayBusy and FlipBit have no
    // FinalRestart rows.
    static const Log kRebootFailed = {
        L"Configuration download started...",
        L"Verifying configuration...",
        L"Configuration succcessful...",
        L"Rebooting FPGA...",
        L"Configuration failed...",
    };
    // The 16-Mbit NOR chip logs its erase before programming, so an erase fault stops the log
    // after that line, with no programming line. It serves every kind that has an Erase row:
    // Bad31, Errno for HangUp and Busy for StayBusy, each at ConfigureBoard.
    static const Log kNor16EraseFailed = {
        L"Configuration download started...",
        L"Erasing flash sectors",
        L"ConfigureBoard faild...",
        L"Configuration failed...",
    };
    // FirstPage and MiddlePage give the same log on the 16-Mbit NOR chip: one programming line and
    // no per-page line. The log alone therefore does not tell which page failed, and the two
    // places' rows match apart from the place. The codes follow the erase rows, also at
    // ConfigureBoard.
    static const Log kNor16ProgramFailed = {
        L"Configuration download started...",
        L"Erasing flash sectors",
        L"Programming flash",
        L"ConfigureBoard faild...",
        L"Configuration failed...",
    };
    // Verification failure for the 16-Mbit NOR chip. It is used for ReadBack faults (Bad31, or
    // Errno for HangUp) and for FlipBit on either page (Differs). With FlipBit, the erase and
    // programming lines appear as on a healthy run, and only the compare fails.
    static const Log kNor16VerifyFailed = {
        L"Configuration download started...",
        L"Erasing flash sectors",
        L"Programming flash",
        L"Verifying configuration...",
        L"Configuration faild...",
    };
    // The 16-Mbit NOR chip's reboot failure: the healthy lines up to the reboot line, then a
    // failure line where kDataFlashSucceeded has its closing line.
    static const Log kNor16RebootFailed = {
        L"Configuration download started...",
        L"Erasing flash sectors",
        L"Programming flash",
        L"Verifying configuration...",
        L"Configuration succcessful...",
        L"Rebooting FPGA...",
        L"Configuration failed...",
    };
    // The healthy DataFlash log. It is the outcome of six rows, the only ones with code Ok and
    // step None: Erase under FailStatus, DropAnswer and GarbageStart on both DataFlash chips. A
    // HangUp or StayBusy at Erase does not reach this log, so the passed-over erase covers only
    // those three kinds.
    static const Log kDataFlashSucceeded = {
        L"Configuration download started...",
        L"Erasing onboard flash...",
        L"Programming onboard flash...",
        L"Verifying configuration...",
        L"Configuration succcessful...",
        L"Rebooting FPGA...",
        L"Done...",
    };
    // DataFlash verification failure. Page faults of every kind except HangUp land here with
    // Differs at VerifyConfiguration, not at ConfigureBoard as on the NOR chips, so the test
    // expects kFileGreater or kFileSmaller and a first difference. ReadBack faults also land here,
    // with Bad31, or Errno for HangUp.
    static const Log kDataFlashVerifyFailed = {
        L"Configuration download started...",
        L"Erasing onboard flash...",
        L"Programming onboard flash...",
        L"Verifying configuration...",
        L"Configuration faild...",
    };
    // DataFlash reboot failure after a passed verification: the same shape as kRebootFailed, with
    // the DataFlash erase and programming lines in between.
    static const Log kDataFlashRebootFailed = {
        L"Configuration download started...",
        L"Erasing onboard flash...",
        L"Programming onboard flash...",
        L"Verifying configuration...",
        L"Configuration succcessful...",
        L"Rebooting FPGA...",
        L"Configuration failed...",
    };
    // Used only by HangUp on the DataFlash chips, at Erase, FirstPage and MiddlePage, with Errno
    // at ConfigureBoard. Even the Erase row logs the programming line, so the run has passed the
    // erase before the error ends it.
    static const Log kDataFlashProgramFailed = {
        L"Configuration download started...",
        L"Erasing onboard flash...",
        L"Programming onboard flash...",
        L"ConfigureBoard faild...",
        L"Configuration failed...",
    };
    // A DataFlash that stays busy in its erase: no programming line, then straight to
    // verification, ending with Differs at VerifyConfiguration. The NOR chips in the same fault
    // end at ConfigureBoard with Busy instead, so the two chip families differ in step, code and
    // log for this one fault.
    static const Log kDataFlashErasedOnlyVerifyFailed = {
        L"Configuration download started...",
        L"Erasing onboard flash...",
        L"Verifying configuration...",
        L"Configuration faild...",
    };

    // clang-format off
    static const std::vector<FaultOutcome> table = {
        {{"nor-1m", FailStatus, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"nor-1m", FailStatus, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"nor-1m", FailStatus, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-1m", FailStatus, Erase}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", FailStatus, FirstPage}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", FailStatus, MiddlePage}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", FailStatus, ReadBack}, S::VerifyConfiguration, Bad31, kVerifyFailed},
        {{"nor-1m", FailStatus, FinalRestart}, S::RebootLevel, Bad31, kRebootFailed},
        {{"nor-16m", FailStatus, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"nor-16m", FailStatus, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"nor-16m", FailStatus, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-16m", FailStatus, Erase}, S::ConfigureBoard, Bad31, kNor16EraseFailed},
        {{"nor-16m", FailStatus, FirstPage}, S::ConfigureBoard, Bad31, kNor16ProgramFailed},
        {{"nor-16m", FailStatus, MiddlePage}, S::ConfigureBoard, Bad31, kNor16ProgramFailed},
        {{"nor-16m", FailStatus, ReadBack}, S::VerifyConfiguration, Bad31, kNor16VerifyFailed},
        {{"nor-16m", FailStatus, FinalRestart}, S::RebootLevel, Bad31, kNor16RebootFailed},
        {{"dataflash-2m", FailStatus, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"dataflash-2m", FailStatus, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"dataflash-2m", FailStatus, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-2m", FailStatus, Erase}, S::None, Ok, kDataFlashSucceeded},
        {{"dataflash-2m", FailStatus, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", FailStatus, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", FailStatus, ReadBack}, S::VerifyConfiguration, Bad31, kDataFlashVerifyFailed},
        {{"dataflash-2m", FailStatus, FinalRestart}, S::RebootLevel, Bad31, kDataFlashRebootFailed},
        {{"dataflash-16m", FailStatus, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"dataflash-16m", FailStatus, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"dataflash-16m", FailStatus, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-16m", FailStatus, Erase}, S::None, Ok, kDataFlashSucceeded},
        {{"dataflash-16m", FailStatus, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", FailStatus, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", FailStatus, ReadBack}, S::VerifyConfiguration, Bad31, kDataFlashVerifyFailed},
        {{"dataflash-16m", FailStatus, FinalRestart}, S::RebootLevel, Bad31, kDataFlashRebootFailed},
        {{"nor-1m", DropAnswer, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"nor-1m", DropAnswer, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"nor-1m", DropAnswer, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-1m", DropAnswer, Erase}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", DropAnswer, FirstPage}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", DropAnswer, MiddlePage}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", DropAnswer, ReadBack}, S::VerifyConfiguration, Bad31, kVerifyFailed},
        {{"nor-1m", DropAnswer, FinalRestart}, S::RebootLevel, Bad31, kRebootFailed},
        {{"nor-16m", DropAnswer, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"nor-16m", DropAnswer, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"nor-16m", DropAnswer, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-16m", DropAnswer, Erase}, S::ConfigureBoard, Bad31, kNor16EraseFailed},
        {{"nor-16m", DropAnswer, FirstPage}, S::ConfigureBoard, Bad31, kNor16ProgramFailed},
        {{"nor-16m", DropAnswer, MiddlePage}, S::ConfigureBoard, Bad31, kNor16ProgramFailed},
        {{"nor-16m", DropAnswer, ReadBack}, S::VerifyConfiguration, Bad31, kNor16VerifyFailed},
        {{"nor-16m", DropAnswer, FinalRestart}, S::RebootLevel, Bad31, kNor16RebootFailed},
        {{"dataflash-2m", DropAnswer, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"dataflash-2m", DropAnswer, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"dataflash-2m", DropAnswer, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-2m", DropAnswer, Erase}, S::None, Ok, kDataFlashSucceeded},
        {{"dataflash-2m", DropAnswer, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", DropAnswer, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", DropAnswer, ReadBack}, S::VerifyConfiguration, Bad31, kDataFlashVerifyFailed},
        {{"dataflash-2m", DropAnswer, FinalRestart}, S::RebootLevel, Bad31, kDataFlashRebootFailed},
        {{"dataflash-16m", DropAnswer, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"dataflash-16m", DropAnswer, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"dataflash-16m", DropAnswer, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-16m", DropAnswer, Erase}, S::None, Ok, kDataFlashSucceeded},
        {{"dataflash-16m", DropAnswer, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", DropAnswer, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", DropAnswer, ReadBack}, S::VerifyConfiguration, Bad31, kDataFlashVerifyFailed},
        {{"dataflash-16m", DropAnswer, FinalRestart}, S::RebootLevel, Bad31, kDataFlashRebootFailed},
        {{"nor-1m", GarbageStart, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"nor-1m", GarbageStart, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"nor-1m", GarbageStart, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-1m", GarbageStart, Erase}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", GarbageStart, FirstPage}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", GarbageStart, MiddlePage}, S::ConfigureBoard, Bad31, kProgramFailed},
        {{"nor-1m", GarbageStart, ReadBack}, S::VerifyConfiguration, Bad31, kVerifyFailed},
        {{"nor-1m", GarbageStart, FinalRestart}, S::RebootLevel, Bad31, kRebootFailed},
        {{"nor-16m", GarbageStart, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"nor-16m", GarbageStart, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"nor-16m", GarbageStart, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-16m", GarbageStart, Erase}, S::ConfigureBoard, Bad31, kNor16EraseFailed},
        {{"nor-16m", GarbageStart, FirstPage}, S::ConfigureBoard, Bad31, kNor16ProgramFailed},
        {{"nor-16m", GarbageStart, MiddlePage}, S::ConfigureBoard, Bad31, kNor16ProgramFailed},
        {{"nor-16m", GarbageStart, ReadBack}, S::VerifyConfiguration, Bad31, kNor16VerifyFailed},
        {{"nor-16m", GarbageStart, FinalRestart}, S::RebootLevel, Bad31, kNor16RebootFailed},
        {{"dataflash-2m", GarbageStart, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"dataflash-2m", GarbageStart, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"dataflash-2m", GarbageStart, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-2m", GarbageStart, Erase}, S::None, Ok, kDataFlashSucceeded},
        {{"dataflash-2m", GarbageStart, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", GarbageStart, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", GarbageStart, ReadBack}, S::VerifyConfiguration, Bad31, kDataFlashVerifyFailed},
        {{"dataflash-2m", GarbageStart, FinalRestart}, S::RebootLevel, Bad31, kDataFlashRebootFailed},
        {{"dataflash-16m", GarbageStart, RestartLine}, S::RestartLineDirection, Bad31, kRestartLineFailed},
        {{"dataflash-16m", GarbageStart, SpiMode}, S::SPIOpen, Bad31, kSpiModeFailed},
        {{"dataflash-16m", GarbageStart, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-16m", GarbageStart, Erase}, S::None, Ok, kDataFlashSucceeded},
        {{"dataflash-16m", GarbageStart, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", GarbageStart, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", GarbageStart, ReadBack}, S::VerifyConfiguration, Bad31, kDataFlashVerifyFailed},
        {{"dataflash-16m", GarbageStart, FinalRestart}, S::RebootLevel, Bad31, kDataFlashRebootFailed},
        {{"nor-1m", HangUp, RestartLine}, S::RestartLineDirection, Errno, kRestartLineFailed},
        {{"nor-1m", HangUp, SpiMode}, S::SPIOpen, Errno, kSpiModeFailed},
        {{"nor-1m", HangUp, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-1m", HangUp, Erase}, S::ConfigureBoard, Errno, kProgramFailed},
        {{"nor-1m", HangUp, FirstPage}, S::ConfigureBoard, Errno, kProgramFailed},
        {{"nor-1m", HangUp, MiddlePage}, S::ConfigureBoard, Errno, kProgramFailed},
        {{"nor-1m", HangUp, ReadBack}, S::VerifyConfiguration, Errno, kVerifyFailed},
        {{"nor-1m", HangUp, FinalRestart}, S::RebootLevel, Errno, kRebootFailed},
        {{"nor-16m", HangUp, RestartLine}, S::RestartLineDirection, Errno, kRestartLineFailed},
        {{"nor-16m", HangUp, SpiMode}, S::SPIOpen, Errno, kSpiModeFailed},
        {{"nor-16m", HangUp, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"nor-16m", HangUp, Erase}, S::ConfigureBoard, Errno, kNor16EraseFailed},
        {{"nor-16m", HangUp, FirstPage}, S::ConfigureBoard, Errno, kNor16ProgramFailed},
        {{"nor-16m", HangUp, MiddlePage}, S::ConfigureBoard, Errno, kNor16ProgramFailed},
        {{"nor-16m", HangUp, ReadBack}, S::VerifyConfiguration, Errno, kNor16VerifyFailed},
        {{"nor-16m", HangUp, FinalRestart}, S::RebootLevel, Errno, kNor16RebootFailed},
        {{"dataflash-2m", HangUp, RestartLine}, S::RestartLineDirection, Errno, kRestartLineFailed},
        {{"dataflash-2m", HangUp, SpiMode}, S::SPIOpen, Errno, kSpiModeFailed},
        {{"dataflash-2m", HangUp, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-2m", HangUp, Erase}, S::ConfigureBoard, Errno, kDataFlashProgramFailed},
        {{"dataflash-2m", HangUp, FirstPage}, S::ConfigureBoard, Errno, kDataFlashProgramFailed},
        {{"dataflash-2m", HangUp, MiddlePage}, S::ConfigureBoard, Errno, kDataFlashProgramFailed},
        {{"dataflash-2m", HangUp, ReadBack}, S::VerifyConfiguration, Errno, kDataFlashVerifyFailed},
        {{"dataflash-2m", HangUp, FinalRestart}, S::RebootLevel, Errno, kDataFlashRebootFailed},
        {{"dataflash-16m", HangUp, RestartLine}, S::RestartLineDirection, Errno, kRestartLineFailed},
        {{"dataflash-16m", HangUp, SpiMode}, S::SPIOpen, Errno, kSpiModeFailed},
        {{"dataflash-16m", HangUp, IdentityRead}, S::ConfigureBoard, NoIdentity, kProgramFailed},
        {{"dataflash-16m", HangUp, Erase}, S::ConfigureBoard, Errno, kDataFlashProgramFailed},
        {{"dataflash-16m", HangUp, FirstPage}, S::ConfigureBoard, Errno, kDataFlashProgramFailed},
        {{"dataflash-16m", HangUp, MiddlePage}, S::ConfigureBoard, Errno, kDataFlashProgramFailed},
        {{"dataflash-16m", HangUp, ReadBack}, S::VerifyConfiguration, Errno, kDataFlashVerifyFailed},
        {{"dataflash-16m", HangUp, FinalRestart}, S::RebootLevel, Errno, kDataFlashRebootFailed},
        {{"nor-1m", StayBusy, Erase}, S::ConfigureBoard, Busy, kProgramFailed},
        {{"nor-1m", StayBusy, FirstPage}, S::ConfigureBoard, Busy, kProgramFailed},
        {{"nor-1m", StayBusy, MiddlePage}, S::ConfigureBoard, Busy, kProgramFailed},
        {{"nor-16m", StayBusy, Erase}, S::ConfigureBoard, Busy, kNor16EraseFailed},
        {{"nor-16m", StayBusy, FirstPage}, S::ConfigureBoard, Busy, kNor16ProgramFailed},
        {{"nor-16m", StayBusy, MiddlePage}, S::ConfigureBoard, Busy, kNor16ProgramFailed},
        {{"dataflash-2m", StayBusy, Erase}, S::VerifyConfiguration, Differs, kDataFlashErasedOnlyVerifyFailed},
        {{"dataflash-2m", StayBusy, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", StayBusy, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", StayBusy, Erase}, S::VerifyConfiguration, Differs, kDataFlashErasedOnlyVerifyFailed},
        {{"dataflash-16m", StayBusy, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", StayBusy, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"nor-1m", FlipBit, FirstPage}, S::VerifyConfiguration, Differs, kVerifyFailed},
        {{"nor-1m", FlipBit, MiddlePage}, S::VerifyConfiguration, Differs, kVerifyFailed},
        {{"nor-16m", FlipBit, FirstPage}, S::VerifyConfiguration, Differs, kNor16VerifyFailed},
        {{"nor-16m", FlipBit, MiddlePage}, S::VerifyConfiguration, Differs, kNor16VerifyFailed},
        {{"dataflash-2m", FlipBit, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-2m", FlipBit, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", FlipBit, FirstPage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
        {{"dataflash-16m", FlipBit, MiddlePage}, S::VerifyConfiguration, Differs, kDataFlashVerifyFailed},
    };
    // clang-format on
    return table;
}

} // namespace faults
