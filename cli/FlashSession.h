// The frame of the commands that only look at the flash (verify, read, info): open the port,
// hold the FPGA in restart, put the bridge into SPI mode and identify the chip; at the end
// release the flash bus, restart the FPGA and close the port. Each step is the engine's.
#pragma once

#include "CommandOutcome.h"
#include "FlashIdentity.h"
#include "FlashMethod.h"
#include "spartanConfig.h"

#include <cstdint>
#include <optional>
#include <string>

class FlashSession {
public:
    explicit FlashSession(spartanConfig& engine) : engine(engine) {}
    ~FlashSession(); // closes the port if End was not reached
    FlashSession(const FlashSession&) = delete;
    FlashSession& operator=(const FlashSession&) = delete;

    // portName is what the user knows the port by, device what the serial class opens.
    std::optional<Failure> Begin(const std::string& portName, const std::string& device);
    // Reads length bytes from address 0 into the engine's read-back buffer, by the method.
    std::optional<Failure> ReadFlash(std::uint32_t length,
                                     FlashMethod method = FlashMethod::Standard);
    // The chip's status register, with the DataFlash page mode.
    std::optional<Failure> ReadStatus(FlashStatus& status);
    // Releases the flash bus so the FPGA can read it, restarts the FPGA and closes the port.
    // Called after a failure too, to leave the FPGA running as it was found.
    std::optional<Failure> End();

    std::optional<std::uint32_t> Identity() const { return identity; }
    // Set once Begin succeeded.
    const FlashIdentity& Chip() const { return *chip; }

private:
    std::optional<Failure> Identify();

    spartanConfig& engine;
    bool restartHeld = false;
    std::optional<std::uint32_t> identity;
    const FlashIdentity* chip = nullptr;
};
