// A serial NOR flash with the M25P command set (the M45PE one where the row says so): identity,
// read and fast read, write enable and disable and their latch, status (repeated for as long as
// chip select stays low), 64 KiB sector erase and 256-byte page program; M25P: status-register
// write (block protection bits, honoured by programs and erases) and bulk erase; M45PE: page
// write (erase and program in one) and page erase; both: deep power-down and its release.
// A command that must end on a byte count (write enable, an erase, a status write) is carried
// out only when chip select rises right after that count, as the parts do.
#pragma once

#include "FlashChip.h"

#include <array>
#include <bitset>

namespace sim {

class SerialNorFlash : public FlashChip {
public:
    enum Opcode : std::uint8_t {
        WriteStatus = 0x01,
        PageProgram = 0x02,
        ReadData = 0x03,
        WriteDisable = 0x04,
        ReadStatus = 0x05,
        WriteEnable = 0x06,
        PageWrite = 0x0A,  // M45PE
        FastRead = 0x0B,
        ReadIdentity = 0x9F,
        ReleasePowerDown = 0xAB,
        DeepPowerDown = 0xB9,
        BulkErase = 0xC7,  // M25P
        SectorErase = 0xD8,
        PageErase = 0xDB,  // M45PE
    };
    static constexpr std::uint8_t WriteInProgress = 0x01;
    static constexpr std::uint8_t WriteEnableLatch = 0x02;
    static constexpr std::uint8_t ProtectionBits = 0x1C; // BP2..BP0
    static constexpr std::uint8_t StatusWriteDisable = 0x80;
    static constexpr std::uint8_t ElectronicSignature = 0x14;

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
    bool Known(std::uint8_t code) const;
    std::uint8_t DataPhase(std::uint32_t index, std::uint8_t in);
    void Execute();
    // The block protection bits guard the sector holding `at` (an upper part of the chip).
    bool Protected(std::uint32_t at) const;
    void ProgramLatchedPage(bool eraseFirst);
    void Erase(std::uint32_t first, std::uint32_t length, std::uint32_t us);
    void StartCycle(std::uint32_t us);

    std::vector<std::uint8_t> memory;
    bool writeEnabled = false;
    bool cycleRunning = false;
    bool poweredDown = false;
    std::uint8_t statusBits = 0; // BP2..BP0 and SRWD, kept over a power cycle

    // The command under way.
    std::uint8_t opcode = 0;
    std::uint32_t count = 0; // bytes shifted in since chip select fell
    bool accepted = false;   // false: ignored (chip busy, powered down, unknown opcode)
    std::uint32_t address = 0;
    std::uint32_t readAddress = 0;
    std::uint8_t newStatus = 0;
    std::array<std::uint8_t, 256> latch{};
    std::bitset<256> latched;
};

} // namespace sim
