// The one frame of every board session (the configuration run, verify, read, identify, and the
// update behind --fast): open the port, hold the FPGA in restart, put the bridge into SPI mode,
// run, then hand the board back (release the flash bus, restart the FPGA) and close the port.
//
// One stop policy for all: a session stopped on request clears the request, waits until the
// chip is done with what it was given (within the busy bound) and hands the board back, so the
// FPGA restarts from a flash that answers. Otherwise a failed session hands the board back when
// its policy says so: the sessions that only look at the flash always do; the configuration run
// leaves the restart line low, as its failure table says, unless the flash is as it was found.
#pragma once

#include "ConfigurationRun.h"
#include "spartanConfig.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>

class SessionFrame {
public:
    enum class Policy {
        HandBack,     // a failure still releases the bus and restarts the FPGA
        LeaveHeldLow, // the configuration run's: a failure leaves the restart line low
    };

    SessionFrame(spartanConfig& engine, Policy policy) : engine(engine), policy(policy) {}
    ~SessionFrame() { engine.ClosePort(); }
    SessionFrame(const SessionFrame&) = delete;
    SessionFrame& operator=(const SessionFrame&) = delete;

    // Port, restart line and SPI mode. False when a step failed (recorded; with `log`, in the
    // configuration run's words).
    bool Begin(const std::function<std::uint32_t()>& openPort, bool log);

    // Records the step's failure, with its code and where it came from (the latest failure's
    // unless given), and logs the lines; the first failure stays. Gives false.
    bool Fail(RunStep step, std::uint32_t code, std::initializer_list<const wchar_t*> lines = {});
    bool Fail(RunStep step, std::optional<ResultCause> cause = std::nullopt);

    // The session's work on the engine, between Begin and End. Each keeps what it finds in the
    // outcome.
    FlashIdentification Identify();
    FlashStatus ReadStatus(const FlashIdentity& chip);
    std::uint32_t LoadImage(std::span<const std::uint8_t> image);
    // Images at their addresses; the outcome's bytes are where the last one ends.
    std::uint32_t LoadImages(std::span<const FlashRegion> images);
    // The programming by the method; with refuseLargerThanChip, an image larger than the chip
    // is refused before anything is erased. backup: --fast's, given the old contents. With
    // refuseOtherPart, --fast refuses a configuration for another part than the flash's.
    std::uint32_t Program(FlashMethod method, bool refuseLargerThanChip, const BackupSink& backup,
                          bool refuseOtherPart = false);
    std::uint32_t Verify(FlashMethod method);
    // `length` bytes from `address` into the read-back buffer at their own addresses
    // (spartanConfig::ReadBack).
    std::uint32_t Read(FlashMethod method, const FlashIdentity& chip, std::uint32_t length,
                       std::uint32_t address = 0);
    // The loaded image against what was read; a difference is kept as the first difference.
    std::uint32_t Compare(std::uint32_t length);
    // The loaded images' ranges read by the method (a range away from address 0 by the update
    // procedure's runner) and compared; a difference is kept as the first difference.
    std::uint32_t ReadLoadedRanges(FlashMethod method, const FlashIdentity& chip);
    std::uint32_t CompareLoadedRanges();
    // The whole chip erased and read back; a byte left is kept as the first difference.
    std::uint32_t EraseWholeChip(const FlashIdentity& chip);
    // The programming refused the image (too large, for another part), or the backup failed:
    // the flash is as it was found.
    bool FlashUntouched() const;
    // The image's size (all of it, not only what the buffer keeps).
    std::uint64_t ImageLength() const { return engine.ImageLength(); }

    // Releases the flash bus and restarts the FPGA now: the flash is as it was found.
    void HandBack();
    // The FPGA restarted from the new flash: the configuration run's last step.
    bool RestartFpga(bool log);

    RunOutcome& Outcome() { return outcome; }

    // Hands the board back as the policy and the stop request say, closes the port and gives
    // the outcome.
    RunOutcome End();

private:
    void WaitForStoppedFlash();

    spartanConfig& engine;
    const Policy policy;
    RunOutcome outcome;
    bool held = false; // the restart line is held low: the board is still to be handed back
};
