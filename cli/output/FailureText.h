// Failures in plain words: what failed, why, and what to do about it.
#pragma once

#include "core/CommandOutcome.h"
#include "spartanConfig.h"

#include <cstdint>
#include <string>

// The port could not be opened or set up: absent, busy, not permitted, or not a serial port.
// portName is what the user knows it by, device what it resolved to.
Failure PortFailure(const std::string& step, const std::string& portName, const std::string& device,
                    ResultCause cause);

// A bridge exchange failed, or the flash misbehaved. The cause says whose number it is, so an
// engine code is never explained as the system's error of the same number, nor the reverse.
// port: as the user named it, so that advice fits a board behind a server (rfc2217://,
// socket://) or one on this machine.
Failure BoardFailure(const std::string& step, ResultCause cause, const std::string& port = "");

// The flash's identity was read but is not one of the supported chips, or its read gave no
// answer worth the name (all zeros or all ones).
Failure UnsupportedChipFailure(const std::string& step, const FlashIdentification& identification);

// The image (or the output file) could not be read (or written); code is an error number.
Failure FileFailure(const std::string& step, const std::string& path, std::uint32_t code);

Failure DiffersFailure(const std::string& step, const std::string& path,
                       const FlashMismatch& mismatch, std::uint32_t code);

Failure UsageFailure(const std::string& step, const std::string& reason);

// The one line on stderr: "ostrum-flash: program failed: <reason> [step: ..., result ...]"
// (the bracket left out for a failure of no step, the result for a failure of no code).
std::string FailureLine(const std::string& command, const Failure& failure);
