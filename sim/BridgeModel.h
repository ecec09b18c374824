// The board's USB bridge: executes 70-byte command packets on its pins and SPI unit.
//
// Pins 0-4 of port 1 are wired: pin 2 is the flash's chip select (active low), pin 4 the
// FPGA's restart line. A pin is an input after power-up (direction 1) and the board pulls it
// high; only a driven output (direction 0) shows its level latch. So chip select is low only
// while pin 2 is an output driven low, and the restart line rises when pin 4 goes from driven
// low to high or is released. SPI bytes reach the flash only on port 1 while chip select is
// low; the bridge shifts out 0xFF while it reads.
#pragma once

#include "FlashChip.h"
#include "FpgaModel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim {

// Told of each flash command once chip select rises, and of each FPGA restart.
class BridgeObserver {
public:
    // length: bytes after the opcode and its address bytes; address 0 when the command has none.
    virtual void FlashCommand(std::uint8_t opcode, std::uint32_t address, std::uint32_t length) = 0;
    virtual void FpgaRestarted(bool configured) = 0;

protected:
    ~BridgeObserver() = default;
};

class BridgeModel {
public:
    static constexpr std::size_t PacketSize = 70;
    static constexpr std::uint8_t StartByte = 0x7E;
    static constexpr std::size_t StatusAnswerSize = 5;
    static constexpr std::size_t DataAnswerHeader = 6;
    static constexpr std::size_t MaxRead = 32;
    static constexpr std::size_t MaxWrite = 64;
    static constexpr std::size_t MaxAnswerSize = DataAnswerHeader + MaxRead;
    static constexpr std::uint8_t FlashPort = 1;
    static constexpr std::uint8_t ChipSelectPin = 2;
    static constexpr std::uint8_t RestartPin = 4;

    enum Command : std::uint8_t {
        SpiOpen = 0,
        SpiRead = 2,
        SpiWrite = 3,
        SpiWriteByte = 7,
        SetDirection = 8,
        SetLevel = 9,
    };
    // Byte 3 of a failure status.
    enum Failure : std::uint8_t {
        BadStartByte = 0x01,
        UnknownCommand = 0x02,
        SpiNotOpen = 0x03,
        CountTooLarge = 0x04,
        BadArgument = 0x05,
        InjectedFailure = 0x10,
    };

    using Answer = std::array<std::uint8_t, MaxAnswerSize>;

    BridgeModel(FlashChip& flash, FpgaModel& fpga, BridgeObserver& observer);

    // Carries out one packet (PacketSize bytes) and writes its answer; returns the answer's
    // length.
    std::size_t Execute(const std::uint8_t* packet, Answer& answer);
    static std::size_t StatusAnswer(std::uint8_t status, Answer& answer);

    // How many bytes this packet shifts on the SPI bus (0 for a pin command or a refused count).
    static std::size_t BusBytes(const std::uint8_t* packet);

    // The flash opcode this packet would shift in as the first byte of a flash command.
    std::optional<std::uint8_t> OpcodeCarried(const std::uint8_t* packet) const;

    // Power off and on: pins back to inputs, SPI unit closed, any flash command forgotten.
    void PowerCycle();

private:
    std::size_t SetPin(const std::uint8_t* packet, Answer& answer);
    std::size_t Shift(const std::uint8_t* packet, Answer& answer);
    std::uint8_t ShiftByte(std::uint8_t out, bool toFlash);
    bool Level(std::uint8_t pin) const { return direction[pin] != 0 || level[pin] != 0; }
    bool ChipSelected() const { return !Level(ChipSelectPin); }
    void LinesChanged(bool chipSelectWasLow, bool restartWasHigh);

    FlashChip& flash;
    FpgaModel& fpga;
    BridgeObserver& observer;

    bool spiOpen = false;
    std::array<std::uint8_t, 8> direction{};
    std::array<std::uint8_t, 8> level{};

    // The flash command under way, decoded for the observer.
    std::uint32_t frameBytes = 0;
    std::uint8_t frameOpcode = 0;
    std::uint32_t frameAddress = 0;
    std::uint32_t frameAddressBytes = 0;
};

} // namespace sim
