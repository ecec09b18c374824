// The configuration run: port, restart line, SPI mode, load, program, verify, reboot, with every
// message of the run and the port closed on every path that opened it. Written once; the window
// and the command line both call it. The other board sessions (verify, read, identify) are in
// BoardSessions.h and give the same outcome.
#pragma once

#include "ConfigurationStream.h"
#include "FlashMethod.h"
#include "spartanConfig.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

enum class RunStep {
    None,                  // the run succeeded
    OpenPort,              // "Unable to open selected port..."
    RestartLineDirection,  // "SPISetIODirection faild..."
    RestartLineLow,        // "SPISetIOValue faild..."
    SPIOpen,               // "SPIOpen faild..."
    LoadFile,              // "LoadFile faild..."
    ConfigureBoard,        // "ConfigureBoard faild..."
    VerifyConfiguration,   // "Configuration faild..."
    RebootDirection,       // "Configuration failed..." after "Rebooting FPGA..."
    RebootLevel,           // likewise
    // Steps of the sessions that only look at the flash (BoardSessions.h).
    IdentifyFlash,         // the identity read, or a chip outside the table
    ReadStatus,            // the status register
    ReadFlash,             // the read-back; kImageLargerThanChip: more asked than the chip holds
    CompareFlash,          // a difference, or kImageLargerThanChip: an image the chip cannot hold
    ReleaseFlashBus,
    EraseFlash,            // erase: the erase or its read-back; kImageLargerThanChip: a range
                           // past the chip's end
};

// How a run or session ended, with the facts a front end reports.
struct RunOutcome {
    RunStep failedStep = RunStep::None;
    std::uint32_t result = 0;  // the failing step's result code, 0 on success
    ResultCause cause;         // where result came from
    // The identity read, once it was made (with its own failure, or the chip's row).
    std::optional<FlashIdentification> identification;
    std::optional<FlashStatus> status;  // the status register, when a session read it
    std::uint64_t bytes = 0;            // of the image (all of it), or of the flash read
    std::optional<FlashMismatch> firstDifference;
    // A DataFlash found with standard pages was switched to power-of-two pages: nothing was
    // programmed, the board needs a power cycle.
    bool pageSizeJustSwitched = false;
    // --fast: the units the image covers and those that held something else and were written.
    std::optional<FlashUpdate> update;
    // --fast's part guard refused the image (result::kOtherPart): the flash's part and the image's.
    std::optional<PartChange> partChange;
    // What the flash holds from address 0, when the session read it (IdentifyBoard).
    std::optional<imagefile::Contents> contents;

    bool Succeeded() const { return failedStep == RunStep::None; }
    // The chip's row, when the identity was read and is in the table.
    const FlashIdentity* Chip() const { return identification ? identification->chip : nullptr; }
    std::optional<std::uint32_t> Identity() const {
        if (identification && identification->Read()) {
            return identification->identity;
        }
        return std::nullopt;
    }
};

// The run for COM<portNumber> (the window's path). With refuseLargerThanChip, a file larger than
// the chip (all of it, not only the part the buffer takes) is refused after the identity and
// before anything is erased, as a RunImage's is; a file that fits makes the same traffic and log.
RunOutcome RunConfiguration(spartanConfig& engine, std::int32_t portNumber,
                            const std::wstring& file, bool refuseLargerThanChip = false);
// The same run on a device name that the serial port class resolves (the command line's path),
// programming and verifying by `method`; the standard method is the window's traffic.
RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const std::wstring& file,
                            FlashMethod method = FlashMethod::Standard,
                            bool refuseLargerThanChip = false);

// An image the caller read and decoded itself (the command line's .bit, .mcs and raw files),
// loaded at the run's load step in place of a file.
struct RunImage {
    std::span<const std::uint8_t> bytes;
    // After identifying the chip, refuse an image larger than it before anything is erased
    // (RunStep::ConfigureBoard, result::kImageLargerThanChip); the FPGA then restarts from the
    // flash as it was.
    bool refuseLargerThanChip = true;
    // --fast: given what the covered units held, before anything is written (an errno ends the
    // run there, with nothing changed).
    // --fast: once the covered units are read, refuse a configuration for another part than the
    // one the flash holds (RunStep::ConfigureBoard, result::kOtherPart) before anything is
    // erased; the FPGA then restarts from the flash as it was.
    bool refuseOtherPart = true;
    BackupSink saveBackup{};
    // Images at their addresses (sorted, none overlapping), loaded in place of `bytes` when not
    // empty. Anything but one image at address 0 is programmed by the update procedure
    // whatever the method: the flash around and between the images is kept. An image past
    // the chip's end is refused as one larger than the chip.
    std::span<const FlashRegion> placed{};
};
RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const RunImage& image, FlashMethod method = FlashMethod::Standard);

// A short English name of a step, for front ends that say more than the log does.
const char* RunStepName(RunStep step);
