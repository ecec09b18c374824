// What a command ended with: success, or the failure to explain, plus what the summary reports.
#pragma once

#include "FlashIdentity.h"
#include "core/ImageFacts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The process's exit status; documented in --help and the README.
enum class ExitCode : int {
    Success = 0,
    FlashDiffers = 1,
    UsageOrFile = 2,
    PortUnavailable = 3,
    BoardOrFlash = 4,
    Interrupted = 130, // Ctrl-C (SIGINT) stopped the command
    Terminated = 143,  // SIGTERM stopped it
};

struct Failure {
    ExitCode exitCode = ExitCode::BoardOrFlash;
    std::string step; // what was being done, in words
    std::uint32_t resultCode = 0;
    std::string reason; // what went wrong and what to do, in plain words; with no step, alone
    bool told = false;  // already said where it happened: only its exit code is left to give
    // The port or the board's server went away during the run: nothing the traffic did.
    bool linkLost = false;
};

// How a command that shows its own results (ports, setup, watch) ends: in its own words, in
// place of a board's "done" line and --json summary.
struct OwnEnding {
    std::string line; // on stderr after the failure line, if any, whatever --quiet says
    std::string json; // its --json summary, one line on stdout
};

// program, verify: a file and where it went.
struct PlacedImageFacts {
    std::string file;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

struct CommandOutcome {
    std::optional<Failure> failure;
    std::optional<std::uint32_t> identity; // the flash identity, once it was read
    const FlashIdentity* chip = nullptr;   // the engine's row for it, when it is supported
    std::optional<bool> powerOfTwoPages;   // the DataFlash page mode, when it was read
    std::uint64_t bytes = 0;               // bytes programmed, compared or read
    std::optional<std::uint32_t> firstDifference;
    std::vector<std::string> notes;  // said once on stderr, and kept for the summary
    std::optional<ImageFacts> image; // what the (first) image file held, once it was read
    std::vector<PlacedImageFacts> images; // program, verify: every file, where it goes
    std::optional<imagefile::Contents> contents; // what the flash holds, once a session read it
    std::optional<OwnEnding> ownEnding;

    ExitCode Exit() const { return failure ? failure->exitCode : ExitCode::Success; }
};
