// Flash opcodes sent through the bridge: the serial NOR set (M25P family) and the Atmel
// AT45DB DataFlash set.
#pragma once

#include <cstdint>

namespace opcode {
// Both sets.
inline constexpr std::uint8_t kReadIdentity = 0x9F;  // then 3 bytes read
inline constexpr std::uint8_t kReadArray = 0x03;     // address, then reads

// Serial NOR.
inline constexpr std::uint8_t kWriteEnable = 0x06;
inline constexpr std::uint8_t kNorReadStatus = 0x05;  // bit 0: write in progress
inline constexpr std::uint8_t kPageProgram = 0x02;
inline constexpr std::uint8_t kSectorErase = 0xD8;
inline constexpr std::uint8_t kNorBusyBit = 0x01;

// DataFlash.
inline constexpr std::uint8_t kBufferWrite = 0x84;            // into buffer 1
inline constexpr std::uint8_t kBufferToPageWithErase = 0x83;  // buffer 1 into a page
// Address, then data: into buffer 1 and from there into the page, erased first (one frame).
inline constexpr std::uint8_t kPageProgramThroughBuffer = 0x82;
// Buffer 2: it takes a write while the chip programs a page from buffer 1, and the other way
// round.
inline constexpr std::uint8_t kBuffer2Write = 0x87;
inline constexpr std::uint8_t kBuffer2ToPageWithErase = 0x86;
inline constexpr std::uint8_t kBlockErase = 0x50;
inline constexpr std::uint8_t kDataFlashReadStatus = 0xD7;
inline constexpr std::uint8_t kDataFlashReadyBit = 0x80;
inline constexpr std::uint8_t kPowerOfTwoPagesBit = 0x01;
inline constexpr std::uint8_t kPowerOfTwoPageSequence[] = {0x3D, 0x2A, 0x80, 0xA6};
}  // namespace opcode
