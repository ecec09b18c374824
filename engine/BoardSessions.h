// The board sessions that only look at the flash: verify, read and identify. Each runs in the
// session frame (SessionFrame.h): it opens the port, holds the FPGA in restart, puts the bridge
// into SPI mode and identifies the chip, does its work, then releases the flash bus, restarts
// the FPGA and closes the port, also after a failure, so the FPGA runs from the flash as it was
// found. Each gives one outcome with the facts (ConfigurationRun.h): the first failing step,
// its code and where the code came from.
#pragma once

#include "ConfigurationRun.h"
#include "FlashIdentity.h"
#include "FlashMethod.h"
#include "spartanConfig.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class SessionFrame;

// The image (at most kBufferSize bytes of it) compared with the flash from address 0, read back
// by the method. An image larger than the chip is refused before anything is read
// (RunStep::CompareFlash, result::kImageLargerThanChip); a difference gives RunStep::CompareFlash
// and the first difference.
RunOutcome VerifyBoard(spartanConfig& engine, const std::string& deviceName,
                       std::span<const std::uint8_t> image, FlashMethod method);
// Images at their addresses (sorted, none overlapping), each compared with the flash it covers
// and nothing else: one at address 0 is read by the method, the others by the update
// procedure's runner. An image past the chip's end is refused before anything is read, as
// above; outcome.bytes is then where the last image ends.
RunOutcome VerifyBoard(spartanConfig& engine, const std::string& deviceName,
                       std::span<const FlashRegion> images, FlashMethod method);

// `length` bytes of the flash from `address` (to the chip's end when empty) into the engine's
// read-back buffer at their own addresses (spartanConfig::ReadBack). From address 0 the read is
// the method's; elsewhere the update procedure's runner reads. A range past the chip's end is
// refused before the read (RunStep::ReadFlash, result::kImageLargerThanChip, outcome.bytes the
// length asked).
RunOutcome ReadBoard(spartanConfig& engine, const std::string& deviceName,
                     std::optional<std::uint32_t> length, FlashMethod method,
                     std::uint32_t address = 0);

// The chip identified inside the frame, or nullptr with the failure recorded (the identity
// read, or a chip outside the table).
const FlashIdentity* IdentifiedChip(SessionFrame& frame);

// Whether the runner's byte addresses are the chip's own: not for a DataFlash still in its
// standard page mode (its status register is read), which is then refused
// (RunStep::ReadStatus, result::kFlashUnsupported, outcome.status saying the page mode).
bool FlashAddressesLinear(SessionFrame& session, const FlashIdentity& chip);

// The chip's identity, for a chip with page modes its status register, and what the flash holds
// (RunOutcome::contents, free space counted in the chip's erase units): its start is read, and
// as much more as a configuration stream there needs to be walked to its end, never past the
// chip's end.
RunOutcome IdentifyBoard(spartanConfig& engine, const std::string& deviceName);

// What IdentifyBoard reads first: enough to tell erased flash or other data from a
// configuration; a configuration's walk asks for the rest.
constexpr std::uint32_t kContentsFirstRead = 4096;
