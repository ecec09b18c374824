// How a run programs and reads back the flash. Standard is the window's traffic, byte for byte;
// the fast methods send the same bridge commands and the chips' own commands, fewer of them.
#pragma once

enum class FlashMethod {
    Standard,  // ConfigureBoard and VerifyConfiguration
    Lockstep,  // --fast: whole flash commands in few exchanges, one exchange at a time
    Pipelined, // --fast=pipelined: the same commands, several packets ahead (experimental)
};

inline const char* FlashMethodName(FlashMethod method) {
    switch (method) {
    case FlashMethod::Lockstep:
        return "lockstep";
    case FlashMethod::Pipelined:
        return "pipelined";
    case FlashMethod::Standard:
        break;
    }
    return "standard";
}
