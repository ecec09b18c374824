// The configuration run: port, restart line, SPI mode, load, program, verify, reboot, with every
// message of the run and the port closed on every path that opened it. Written once; the window
// and the command line both call it.
#pragma once

#include "FlashMethod.h"
#include "spartanConfig.h"

#include <cstdint>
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
};

struct RunOutcome {
    RunStep failedStep = RunStep::None;
    std::uint32_t result = 0;  // the failing step's result code, 0 on success
    bool Succeeded() const { return failedStep == RunStep::None; }
};

// The run for COM<portNumber> (the window's path).
RunOutcome RunConfiguration(spartanConfig& engine, std::int32_t portNumber,
                            const std::wstring& file);
// The same run on a device name that the serial port class resolves (the command line's path),
// programming and verifying by `method` (FastProgramming.h); the standard method is the
// window's traffic.
RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const std::wstring& file,
                            FlashMethod method = FlashMethod::Standard);

// An image the caller read and decoded itself (the command line's .bit, .mcs and raw files),
// loaded at the run's load step in place of a file.
struct RunImage {
    std::span<const std::uint8_t> bytes;
    // After identifying the chip, refuse an image larger than it before anything is erased
    // (RunStep::ConfigureBoard, result::kImageLargerThanChip); the FPGA then restarts from the
    // flash as it was.
    bool refuseLargerThanChip = true;
};
RunOutcome RunConfiguration(spartanConfig& engine, const std::string& deviceName,
                            const RunImage& image, FlashMethod method = FlashMethod::Standard);

// A short English name of a step, for front ends that say more than the log does.
const char* RunStepName(RunStep step);
