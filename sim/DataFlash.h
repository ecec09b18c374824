// An Atmel AT45DB DataFlash with its whole command set: identity, status, deep power-down and
// resume; reads (continuous in its three forms, main memory page, either buffer at either
// speed); buffer write; buffer to main memory page program with and without built-in erase and
// main memory page program through a buffer, for buffers 1 and 2; page to buffer transfer and
// compare, auto page rewrite; page, block, sector and chip erase; software sector protection
// (enable, disable, its register erased and programmed), sector lockdown and the security
// register; and the one-time switch to power-of-two pages, which applies at the next power-up.
// The status register repeats for as long as chip select stays low.
//
// While the chip programs or erases it takes status reads, and writes to and reads of a buffer
// the operation under way does not use (so the next page can be loaded into one buffer while the
// other is programmed); anything else, a write to the buffer being programmed included, is
// ignored. A command is carried out when chip select rises after its last opcode or address
// byte; a multi-byte opcode must match in full.
//
// Memory is kept as the chip has it, pages of the standard size (264 or 528 bytes). In
// power-of-two page mode a page holds its first 256 or 512 bytes, addressed by plain byte
// addresses; in standard mode an address is page number << offset bits | byte in the page.
#pragma once

#include "FlashChip.h"

#include <array>
#include <optional>
#include <set>

namespace sim {

class DataFlash : public FlashChip {
public:
    enum Opcode : std::uint8_t {
        ContinuousRead = 0x03,
        FastContinuousRead = 0x0B,
        ReadProtectionRegister = 0x32,
        ReadLockdownRegister = 0x35,
        ConfigurationPrefix = 0x3D, // 3D 2A then the sequence's last two bytes
        BlockErase = 0x50,
        PageToBuffer = 0x53,
        PageToBuffer2 = 0x55,
        AutoRewrite = 0x58,
        AutoRewrite2 = 0x59,
        CompareWithBuffer = 0x60,
        CompareWithBuffer2 = 0x61,
        ReadSecurityRegister = 0x77,
        SectorErase = 0x7C,
        PageErase = 0x81,
        PageProgramThroughBuffer = 0x82,
        BufferToPageWithErase = 0x83,
        BufferWrite = 0x84,
        PageProgramThroughBuffer2 = 0x85,
        Buffer2ToPageWithErase = 0x86,
        Buffer2Write = 0x87,
        BufferToPage = 0x88,
        Buffer2ToPage = 0x89,
        ProgramSecurityRegister = 0x9B, // 9B 00 00 00
        ReadIdentity = 0x9F,
        Resume = 0xAB,
        DeepPowerDown = 0xB9,
        ChipErase = 0xC7, // C7 94 80 9A
        BufferReadSlow = 0xD1,
        PageRead = 0xD2,
        Buffer2ReadSlow = 0xD3,
        BufferRead = 0xD4,
        Buffer2Read = 0xD6,
        ReadStatus = 0xD7,
        LegacyContinuousRead = 0xE8,
    };
    static constexpr std::uint8_t Ready = 0x80;
    static constexpr std::uint8_t CompareDiffers = 0x40;
    static constexpr std::uint8_t ProtectionOn = 0x02;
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
    std::uint32_t Sectors() const { return model.Pages() / model.sectorPages; }
    std::uint8_t Status();
    bool Accepts(std::uint8_t code);
    int DummyBytes(std::uint8_t code) const;
    std::uint8_t DataPhase(std::uint32_t index, std::uint8_t in);
    std::uint8_t ReadOn(); // continuous and page reads
    void Execute();
    void ExecuteConfiguration();
    bool Guarded(std::uint32_t page) const; // protected or locked down
    std::uint8_t* PageBytes(std::uint32_t page);
    void ProgramPageFromBuffer(int which, bool eraseFirst);
    void ErasePages(std::uint32_t first, std::uint32_t pages, std::uint32_t us);
    void RecordPageSizeSwitch();

    std::vector<std::uint8_t> memory; // pages x standard page size
    std::array<std::vector<std::uint8_t>, 2> buffers; // buffers 1 and 2, standard page size
    // The buffer the program under way reads from; none while idle, erasing or switching.
    std::optional<int> bufferInUse;
    bool powerOfTwo = false;
    bool switchPending = false;
    bool poweredDown = false;
    bool compareDiffers = false;
    bool protectionOn = false;              // volatile: off at power-up
    std::vector<std::uint8_t> protection;   // one byte a sector, erased (all protected) as shipped
    std::set<std::uint32_t> lockedSectors;  // for ever
    std::array<std::uint8_t, 128> security{}; // 64 user bytes (one-time) and 64 factory bytes
    bool securityProgrammed = false;

    std::uint8_t opcode = 0;
    std::uint32_t count = 0;
    bool accepted = false;
    std::uint32_t address = 0;
    std::uint32_t page = 0;   // read position
    std::uint32_t offset = 0; // read or buffer write position
    std::array<std::uint8_t, 3> sequence{}; // the bytes after a multi-byte opcode's first
    std::vector<std::uint8_t> dataIn;       // protection register or security register bytes
};

} // namespace sim
