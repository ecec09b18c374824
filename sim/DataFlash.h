// An Atmel AT45DB DataFlash: identity, status, buffer write and buffer to main memory page
// program with built-in erase for buffers 1 and 2, main memory page program through buffer 1
// (the two in one command), block erase, continuous read, and the one-time switch to
// power-of-two pages, which applies at the next power-up. The status register repeats for as
// long as chip select stays low.
//
// While the chip programs or erases it takes status reads, and writes to a buffer the operation
// under way does not use (so the next page can be loaded into one buffer while the other is
// programmed); anything else, a write to the buffer being programmed included, is ignored.
//
// Memory is kept as the chip has it, pages of the standard size (264 or 528 bytes). In
// power-of-two page mode a page holds its first 256 or 512 bytes, addressed by plain byte
// addresses; in standard mode an address is page number << offset bits | byte in the page.
#pragma once

#include "FlashChip.h"

#include <array>
#include <optional>

namespace sim {

class DataFlash : public FlashChip {
public:
    enum Opcode : std::uint8_t {
        ContinuousRead = 0x03,
        PageSizeSwitch = 0x3D, // 3D 2A 80 A6
        BlockErase = 0x50,
        PageProgramThroughBuffer = 0x82,
        BufferToPageWithErase = 0x83,
        BufferWrite = 0x84,
        Buffer2ToPageWithErase = 0x86,
        Buffer2Write = 0x87,
        ReadIdentity = 0x9F,
        ReadStatus = 0xD7,
    };
    static constexpr std::uint8_t Ready = 0x80;
    static constexpr std::uint8_t PowerOfTwo = 0x01;
    static constexpr std::uint32_t PagesPerBlock = 8;

    DataFlash(const ChipModel& model, Timing timing, int busyPolls);

    void Select() override;
    std::uint8_t Transfer(std::uint8_t in) override;
    void Deselect() override;
    int AddressBytes(std::uint8_t opcode) const override;

    std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const override;
    void Write(const std::vector<std::uint8_t>& data, std::uint32_t address) override;

    bool PowerOfTwoPages() const override { return powerOfTwo; }
    bool PageSizeSwitchPending() const override { return switchPending; }
    void SetPowerOfTwoPages(bool on) override { powerOfTwo = on; }
    void PowerCycle() override;

private:
    std::uint8_t& ByteAt(std::uint32_t address) override;
    std::uint32_t PageSize() const { return powerOfTwo ? model.pageSize : model.standardPageSize; }
    std::uint32_t PageOf(std::uint32_t address) const;
    std::uint32_t OffsetOf(std::uint32_t address) const;
    std::uint8_t Status();
    bool Accepts(std::uint8_t code);
    std::uint8_t DataPhase(std::uint32_t index, std::uint8_t in);
    void ProgramPageFromBuffer(int which);
    void EraseBlock();
    void RecordPageSizeSwitch();

    std::vector<std::uint8_t> memory; // pages x standard page size
    std::array<std::vector<std::uint8_t>, 2> buffers; // buffers 1 and 2, standard page size
    // The buffer the program under way reads from; none while idle, erasing or switching.
    std::optional<int> bufferInUse;
    bool powerOfTwo = false;
    bool switchPending = false;

    std::uint8_t opcode = 0;
    std::uint32_t count = 0;
    bool accepted = false;
    std::uint32_t address = 0;
    std::uint32_t page = 0;   // continuous read position
    std::uint32_t offset = 0; // continuous read or buffer write position
    std::array<std::uint8_t, 3> sequence{};
};

} // namespace sim
