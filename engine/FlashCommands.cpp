/*
 * Builds each flash command as bytes appended to a BridgeBurst, in the frame shape chosen at
 * construction. Every public command except SwitchToPowerOfTwoPages goes through Command, which
 * opens the frame with Open and then appends the opcode, an optional 24-bit address and any data.
 * SwitchToPowerOfTwoPages opens the frame itself and writes its fixed sequence. No command closes
 * its own frame: the caller appends its reads and then Close, so the bytes read fall inside the
 * same chip-select frame. The two status register descriptions give each command set its read
 * opcode and ready test.
 */
#include "FlashCommands.h"

#include <array>

using namespace bridge;

namespace {

// Both command sets.
constexpr std::uint8_t kReadIdentity = 0x9F;
constexpr std::uint8_t kReadArray = 0x03;

// Serial NOR (the M25P family's set).
constexpr std::uint8_t kWriteEnable = 0x06;
constexpr std::uint8_t kPageProgram = 0x02;
constexpr std::uint8_t kSectorErase = 0xD8;
constexpr std::uint8_t kBulkErase = 0xC7; // M25P only: the M45PE has none

// Atmel AT45DB DataFlash.
constexpr std::uint8_t kBlockErase = 0x50;
constexpr std::uint8_t kBufferWrite[] = {0x84, 0x87};       // into buffer 1, 2
constexpr std::uint8_t kBufferToPage[] = {0x83, 0x86};      // with built-in erase
constexpr std::uint8_t kBufferToErasedPage[] = {0x88, 0x89}; // without: the page is erased
constexpr std::uint8_t kPowerOfTwoPages[] = {0x3D, 0x2A, 0x80, 0xA6};

// The fields, in order, are the read opcode, ready mask, ready value and page-mode bit. A serial
// NOR chip is ready when status & 0x01 is 0, so a read of 0x03 means busy; a DataFlash chip is
// ready when status & 0x80 is 0x80.
constexpr FlashStatusRegister kNorStatus{0x05, 0x01, 0x00, 0x00};       // bit 0: busy
constexpr FlashStatusRegister kDataFlashStatus{0xD7, 0x80, 0x80, 0x01}; // bit 7: ready

// The most significant byte comes first and bits above 24 are dropped: 0x012345 gives {0x01, 0x23,
// 0x45}.
std::array<std::uint8_t, 3> AddressBytes(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
}

// Buffer 2 picks the second opcode of each pair; any other value, not only 1, picks the first.
std::size_t BufferIndex(int buffer) {
    return buffer == 2 ? 1 : 0;
}

} // namespace

// Any command set other than DataFlash gets the serial NOR register.
const FlashStatusRegister& StatusRegisterOf(CommandSet commands) {
    return commands == CommandSet::DataFlash ? kDataFlashStatus : kNorStatus;
}

void FlashCommands::Open(BridgeBurst& burst) const {
    if (shape == FrameShape::Standard) {
        // Always a fresh falling edge, even when an earlier command left chip select low.
        Close(burst);
        // The direction is set again after Close, so chip select is lowered on a driven output.
        burst.SetDirection(kChipSelectPin, kDrivenOutput);
    }
    burst.SelectChip();
}

void FlashCommands::Close(BridgeBurst& burst) const {
    if (shape == FrameShape::Standard) {
        burst.SetDirection(kChipSelectPin, kDrivenOutput);
    }
    burst.DeselectChip();
}

void FlashCommands::Command(BridgeBurst& burst, std::uint8_t opcode, const std::uint32_t* address,
                            AddressForm form, std::span<const std::uint8_t> data) const {
    Open(burst);
    if (shape == FrameShape::Packed) {
        // The head holds the opcode plus up to three address bytes. headLength is 1 without an
        // address and 4 with one, and the form argument plays no part. Head and data then go out
        // in a single Write.
        std::array<std::uint8_t, 4> head{opcode};
        std::size_t headLength = 1;
        if (address) {
            const auto bytes = AddressBytes(*address);
            std::copy(bytes.begin(), bytes.end(), head.begin() + 1);
            headLength = head.size();
        }
        burst.Write(std::span<const std::uint8_t>(head.data(), headLength), data);
        return;
    }
    burst.WriteByte(opcode);
    if (address) {
        const auto bytes = AddressBytes(*address);
        switch (form) {
        case AddressForm::OneWrite:
            burst.Write(bytes);
            break;
        case AddressForm::ByteWrites:
            for (std::uint8_t byte : bytes) {
                burst.Write({byte});
            }
            break;
        case AddressForm::WriteBytes:
            for (std::uint8_t byte : bytes) {
                burst.WriteByte(byte);
            }
            break;
        }
    }
    // An empty data span adds no write in the standard shape, while the packed shape still makes
    // its one write for the head.
    if (!data.empty()) {
        burst.Write({}, data);
    }
}

void FlashCommands::ReadIdentity(BridgeBurst& burst) const {
    Command(burst, kReadIdentity, nullptr, AddressForm::OneWrite);
}

void FlashCommands::ReadArray(BridgeBurst& burst, std::uint32_t address) const {
    Command(burst, kReadArray, &address, AddressForm::OneWrite);
}

void FlashCommands::ReadStatus(BridgeBurst& burst, const FlashStatusRegister& status,
                               std::span<const std::uint8_t> filler) const {
    Command(burst, status.readOpcode, nullptr, AddressForm::OneWrite, filler);
}

void FlashCommands::WriteEnable(BridgeBurst& burst) const {
    Command(burst, kWriteEnable, nullptr, AddressForm::OneWrite);
}

void FlashCommands::SectorErase(BridgeBurst& burst, std::uint32_t address,
                                AddressForm form) const {
    Command(burst, kSectorErase, &address, form);
}

void FlashCommands::BulkErase(BridgeBurst& burst) const {
    Command(burst, kBulkErase, nullptr, AddressForm::OneWrite);
}

void FlashCommands::PageProgram(BridgeBurst& burst, std::uint32_t address,
                                std::span<const std::uint8_t> data, AddressForm form) const {
    Command(burst, kPageProgram, &address, form, data);
}

void FlashCommands::BlockErase(BridgeBurst& burst, std::uint32_t address) const {
    // The DataFlash block and page commands send their address as three WriteBytes in the standard
    // shape.
    Command(burst, kBlockErase, &address, AddressForm::WriteBytes);
}

void FlashCommands::BufferWrite(BridgeBurst& burst, int buffer,
                                std::span<const std::uint8_t> data) const {
    // With offset 0 the data fills the buffer from its first byte, and the address goes out as
    // three zero bytes.
    const std::uint32_t start = 0;
    Command(burst, kBufferWrite[BufferIndex(buffer)], &start, AddressForm::OneWrite, data);
}

void FlashCommands::BufferWrite(BridgeBurst& burst, int buffer, std::uint32_t offset,
                                std::span<const std::uint8_t> data) const {
    Command(burst, kBufferWrite[BufferIndex(buffer)], &offset, AddressForm::OneWrite, data);
}

void FlashCommands::BufferToPage(BridgeBurst& burst, int buffer, std::uint32_t address) const {
    Command(burst, kBufferToPage[BufferIndex(buffer)], &address, AddressForm::WriteBytes);
}

void FlashCommands::BufferToErasedPage(BridgeBurst& burst, int buffer,
                                       std::uint32_t address) const {
    Command(burst, kBufferToErasedPage[BufferIndex(buffer)], &address, AddressForm::WriteBytes);
}

void FlashCommands::SwitchToPowerOfTwoPages(BridgeBurst& burst) const {
    Open(burst);
    if (shape == FrameShape::Packed) {
        // The packed shape sends the four-byte sequence as one write and the standard shape as
        // four WriteBytes. Either way the frame is left open for the caller's Close.
        burst.Write(kPowerOfTwoPages);
        return;
    }
    for (std::uint8_t byte : kPowerOfTwoPages) {
        burst.WriteByte(byte);
    }
}
