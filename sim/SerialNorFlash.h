// A serial NOR flash with the M25P command set: identity, read, write enable and its latch,
// status (repeated for as long as chip select stays low), 64 KiB sector erase and 256-byte page
// program.
#pragma once

#include "FlashChip.h"

#include <array>
#include <bitset>

namespace sim {

class SerialNorFlash : public FlashChip {
public:
    enum Opcode : std::uint8_t {
        PageProgram = 0x02,
        ReadData = 0x03,
        WriteDisable = 0x04,
        ReadStatus = 0x05,
        WriteEnable = 0x06,
        ReadIdentity = 0x9F,
        SectorErase = 0xD8,
    };
    static constexpr std::uint8_t WriteInProgress = 0x01;
    static constexpr std::uint8_t WriteEnableLatch = 0x02;

    SerialNorFlash(const ChipModel& model, Timing timing, int busyPolls);

    void Select() override;
    std::uint8_t Transfer(std::uint8_t in) override;
    void Deselect() override;
    int AddressBytes(std::uint8_t opcode) const override;

    std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const override;
    void Write(const std::vector<std::uint8_t>& data, std::uint32_t address) override;
    void PowerCycle() override;

private:
    std::uint8_t& ByteAt(std::uint32_t address) override { return memory[address % model.size]; }
    // True while a program or erase runs; the write enable latch clears when it ends.
    bool Busy();
    std::uint8_t Status();
    std::uint8_t DataPhase(std::uint32_t index, std::uint8_t in);
    void ProgramLatchedPage();
    void EraseSector();

    std::vector<std::uint8_t> memory;
    bool writeEnabled = false;
    bool cycleRunning = false;

    // The command under way.
    std::uint8_t opcode = 0;
    std::uint32_t count = 0; // bytes shifted in since chip select fell
    bool accepted = false;   // false: ignored (chip busy)
    std::uint32_t address = 0;
    std::uint32_t readAddress = 0;
    std::array<std::uint8_t, 256> latch{};
    std::bitset<256> latched;
};

} // namespace sim
