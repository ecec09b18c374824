// Failures in plain words: what failed, why, and what to do about it.
#pragma once

#include "CommandOutcome.h"

#include <cstdint>
#include <string>

// The port could not be opened or set up: absent, busy, not permitted, or not a serial port.
// portName is what the user knows it by, device what it resolved to.
Failure PortFailure(const std::string& step, const std::string& portName, const std::string& device,
                    std::uint32_t code);

// A bridge exchange failed, or the flash misbehaved.
Failure BoardFailure(const std::string& step, std::uint32_t code);

// The flash's identity is not one of the supported four.
Failure UnsupportedChipFailure(const std::string& step, std::uint32_t identity, std::uint32_t code);

// The image (or the output file) could not be read (or written); code is an error number.
Failure FileFailure(const std::string& step, const std::string& path, std::uint32_t code);

Failure DiffersFailure(const std::string& step, const std::string& path, std::uint32_t address,
                       std::uint8_t fileByte, std::uint8_t flashByte, std::uint32_t code);

Failure UsageFailure(const std::string& step, const std::string& reason);

// The one line on stderr: "ostrum-flash: program failed: <reason> [step: ..., result ...]".
std::string FailureLine(const std::string& command, const Failure& failure);
