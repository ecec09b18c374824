// What the command line asks for: the command and its options, as parsed.
#pragma once

#include "FlashMethod.h"
#include "ImageFormats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Command { Program, Verify, Read, Erase, Info, Convert, Ports, Setup, Watch };

// Which boards: those --port names (each, in order), or with --all every board present; with
// neither, the one board a command takes by default.
struct PortSelection {
    std::vector<std::string> ports;
    bool allBoards = false;
};

// FILE[@ADDRESS] as given to program and verify: the address follows the argument's last @.
struct ImageArgument {
    std::string path;
    std::optional<std::uint64_t> address; // none: where the file says (0, or Intel HEX records)
};

// What the command works with.
struct RunOptions {
    std::string file;                    // program, verify: the first image; read: where to save
    std::vector<ImageArgument> images;   // program, verify: every image, in the order given
    std::optional<std::uint32_t> offset; // read, erase: the first address
    std::optional<std::uint32_t> length; // read, erase: bytes from the offset
    bool eraseAll = false;               // erase --all
    FlashMethod method = FlashMethod::Standard; // program, verify: --fast
    std::string backup;                         // program --fast: where the old flash is saved
    bool force = false; // program --fast: write a configuration for another part than the flash's
    std::optional<imagefile::Format> format; // --format: the image file's format, else by content
    std::string output;                      // convert: where the raw image goes
    bool printOnly = false;                  // setup: print the rule, even as root
    std::uint32_t settleMs = 1000;           // watch: how long FILE must stay unchanged
};

// How the command speaks.
struct OutputOptions {
    bool quiet = false; // errors (and notes of data left out) only
    bool json = false;  // stdout holds the summary alone
};

struct Options {
    Command command = Command::Info;
    PortSelection selection;
    RunOptions run;
    OutputOptions output;
};

const char* CommandName(Command command);
