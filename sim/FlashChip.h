// A flash chip on the SPI bus, as the bridge sees it: chip select and bytes shifted both ways.
#pragma once

#include "BusyTimer.h"
#include "ChipModels.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class FlashChip {
public:
    FlashChip(const ChipModel& model, Timing timing, int busyPolls)
        : model(model), busy(timing, busyPolls) {}
    virtual ~FlashChip() = default;
    FlashChip(const FlashChip&) = delete;
    FlashChip& operator=(const FlashChip&) = delete;

    const ChipModel& Model() const { return model; }

    // Chip select falls: a command begins.
    virtual void Select() = 0;
    // One byte shifted in; returns the byte the chip drives out meanwhile (0xFF when it drives
    // nothing).
    virtual std::uint8_t Transfer(std::uint8_t in) = 0;
    // Chip select rises: the command ends, and a program or erase takes effect.
    virtual void Deselect() = 0;
    // How many address bytes follow this opcode (for decoding commands in the transcript).
    virtual int AddressBytes(std::uint8_t opcode) const = 0;

    // Contents as addressed in power-of-two page mode (Model().size bytes).
    virtual std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const = 0;
    virtual void Write(const std::vector<std::uint8_t>& data, std::uint32_t address) = 0;

    // DataFlash page mode; serial NOR chips have no other.
    virtual bool PowerOfTwoPages() const { return true; }
    virtual bool PageSizeSwitchPending() const { return false; }
    virtual void SetPowerOfTwoPages(bool) {}

    // Power off and on: a command under way is forgotten, the chip is ready and forgets its
    // write enable and buffer; a recorded page-size switch applies.
    virtual void PowerCycle() = 0;

    void StayBusy(bool stay) { busy.StayBusy(stay); }
    // Busy now with a program, an erase or the page-size switch (no status read is used up).
    bool BusyNow() const { return busy.BusyNow(); }
    // The time the chip is at (see BusyTimer::SetTime).
    void SetTime(std::optional<std::chrono::steady_clock::time_point> at) { busy.SetTime(at); }
    // Realistic timing: how long programs and erases have kept the chip busy so far.
    std::uint64_t TotalBusyUs() const { return busy.TotalBusyUs(); }
    // Arms a fault: the next program of the page holding `address` leaves that bit inverted.
    void FlipBitAfterProgram(std::uint32_t address, std::uint8_t bit);

protected:
    // Applies the armed bit flips that fall in [address, address + length) of the contents.
    void ProgrammedRange(std::uint32_t address, std::uint32_t length);
    virtual std::uint8_t& ByteAt(std::uint32_t address) = 0;

    const ChipModel& model;
    BusyTimer busy;

private:
    struct Flip {
        std::uint32_t address;
        std::uint8_t mask;
    };
    std::vector<Flip> armedFlips;
};

std::unique_ptr<FlashChip> MakeFlashChip(const ChipModel& model, Timing timing, int busyPolls);

} // namespace sim
