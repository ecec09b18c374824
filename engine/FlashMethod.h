// How a run programs and reads back the flash: by the Parts' traffic, byte for byte (the
// window's), or by the update procedure (--fast), which sends the same bridge commands and the
// chips' own commands, far fewer exchanges.
#pragma once

enum class FlashMethod {
    Standard, // ConfigureBoard and VerifyConfiguration
    Fast,     // --fast: read first, write only what differs, pipelined bursts with a fallback
};

inline const char* FlashMethodName(FlashMethod method) {
    return method == FlashMethod::Fast ? "fast" : "standard";
}
