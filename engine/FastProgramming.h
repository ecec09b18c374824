// Fast programming and read-back: the configuration run's programming and verification by the
// lockstep or pipelined method (FlashMethod.h), built from the engine's public operations and
// bridge bursts (BridgeBurst.h, BurstLink.h).
//
// What makes it fast, with the same bridge commands and the chips' own command sets:
// - the bus pins' directions are set once per run; a flash command's chip-select frame opens
//   with one level change and closes with one;
// - opcode, address and data travel together in writes of up to 64 bytes;
// - the status register is read on inside one frame, one SPI read per further poll (both chip
//   families repeat it while chip select stays low);
// - a DataFlash page is programmed by "buffer to main memory page program with built-in erase"
//   (0x83, 0x86), so no block is erased first, and the next page's data goes into the chip's
//   other buffer (0x84, 0x87) in the same burst, while the chip is busy with this page; the
//   first page goes through buffer 1 in one frame (0x82). A serial NOR chip has only the
//   64 KiB sectors the image covers erased.
// Exchanges per page, with one status read: serial NOR 14 (write enable 3, page program 7,
// status 4); DataFlash 512-byte pages 18, 256-byte pages 14 (program 3, next buffer 11 or 7,
// status 4).
//
// Serial NOR, pipelined: 32 pages a burst, with no wait between them. Ahead of each page a
// status frame runs for about a page's program time (320 bytes written, which the chip
// ignores, then one status sample); a chip still busy ignores the write enable and the page
// program that follow, so a page whose sample showed busy is programmed again once the chip
// is ready, and the status frames grow for the rest of the run. A page then costs 18
// exchanges.
//
// Pipelined, any answer that fails its check ends the burst: the link is resynchronised and
// that page (or piece of the read-back) is done again in lockstep; programming a page again
// with the same data leaves it as it was. Every run ends with the full read-back, whatever the
// method.
#pragma once

#include "FlashMethod.h"

#include <cstdint>

class spartanConfig;
struct FlashIdentity;

// In place of ConfigureBoard: the same contract (0 done; a transport result, 31, 13 for a chip
// outside the table, kFlashStayedBusy). A DataFlash still in its standard page mode gets the
// standard path, which switches it and asks for a power cycle.
std::uint32_t FastConfigureBoard(spartanConfig& engine, std::uint8_t port, FlashMethod method);

// In place of VerifyConfiguration: reads the first fileLength bytes of the flash into
// readBuffer and compares them with fileBuffer (0, or kFileGreater or kFileSmaller by the first
// difference); a read that fails gives its own result. Identifies the chip itself, and leaves
// the flash bus released.
std::uint32_t FastVerifyConfiguration(spartanConfig& engine, std::uint8_t port,
                                      FlashMethod method);

// The read-back alone, for a front end that has held the FPGA in restart, opened the SPI unit
// and identified the chip itself: `length` bytes from address 0 into `destination`. Leaves the
// bus pins driven, as FlashRead does.
std::uint32_t FastReadFlash(spartanConfig& engine, std::uint8_t port, FlashMethod method,
                            const FlashIdentity& chip, std::uint8_t* destination,
                            std::uint32_t length);

// The configuration run's two steps by method.
std::uint32_t ProgramByMethod(spartanConfig& engine, std::uint8_t port, FlashMethod method);
std::uint32_t VerifyByMethod(spartanConfig& engine, std::uint8_t port, FlashMethod method);
