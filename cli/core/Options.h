// What the command line asks for: the command and its options, as parsed.
#pragma once

#include "FlashMethod.h"
#include "ImageFormats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class Command { Program, Verify, Read, Info, Convert, Ports, Setup, Watch };

struct Options {
    Command command = Command::Info;
    std::optional<std::string> port; // as typed: COM<n>, a bare number, or a device path
    std::vector<std::string> ports;  // every --port, in order (port is set when there is one)
    bool allBoards = false;          // --all: every board present
    bool quiet = false;
    bool json = false;
    std::string file;                    // program, verify: the image; read: where to save
    std::optional<std::uint32_t> length; // read: bytes from address 0
    FlashMethod method = FlashMethod::Standard; // program, verify: --fast[=lockstep|pipelined]
    std::optional<imagefile::Format> format; // --format: the image file's format, else by content
    std::string output;                      // convert: where the raw image goes
    bool printOnly = false;              // setup: print the rule, even as root
    std::uint32_t settleMs = 1000;       // watch: how long FILE must stay unchanged
};

const char* CommandName(Command command);
