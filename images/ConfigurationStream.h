// What an image holds, as the FPGA would read it from address 0: a Spartan-3 configuration
// stream (its part and its length), erased flash, or other data.
//
// The stream, after its sync word AA 99 55 66 (within the first kSyncSearchLength bytes), is
// 32-bit words, most significant byte first, in packets:
//   Type 1 header: bits 31-29 001, bits 28-27 the opcode (10 write), bits 26-13 the register,
//                  bits 10-0 the word count; the data words follow it.
//   Type 2 header: bits 31-29 010, bits 26-0 the word count, for the register of the Type 1
//                  before it.
// A write of one word to IDCODE (register 14) names the part; the stream ends with the CMD
// (register 4) write of DESYNCH (13) and the NOOP words (0x20000000) right after it.
//
// Plain functions on bytes: no board. A stream that cannot be walked is still a configuration,
// with its part unknown and a note that says where the walk stopped; nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace imagefile {

// The Spartan-3 part an IDCODE names ("XC3S200"), or nullptr. Only the low 28 bits count: the
// top 4 are the silicon revision.
const char* PartOfIdcode(std::uint32_t idcode);

// The device a .bit header's part name names, upper case and without its package:
// "3s200pq208" and "xc3s200ft256" name "XC3S200", "3s500efg320" names "XC3S500E". Empty when
// the name is not an XC3S series part name.
std::string DeviceOfPartName(std::string_view partName);

// The IDCODE the stream writes, found by walking its packets up to that write; empty when the
// image has no sync word, no such write, or a packet the walk cannot pass before it.
std::optional<std::uint32_t> FindIdcode(std::span<const std::uint8_t> image);

// Free space is counted from the erase unit after the configuration: a 64 KiB sector where no
// chip is known.
constexpr std::uint32_t kFileEraseUnit = 65536;

// Where free space begins after `length` bytes: the length rounded up to the erase unit.
std::uint64_t FreeFrom(std::uint64_t length, std::uint32_t eraseUnit);

enum class ContentsKind { Configuration, Erased, Other };

struct Contents {
    ContentsKind kind = ContentsKind::Other;
    std::optional<std::string> part;       // "XC3S200": the stream was walked to its end
    std::optional<std::uint64_t> length;   // from address 0 through the NOOPs after DESYNCH
    std::optional<std::uint64_t> freeFrom; // the length rounded up to the erase unit
    std::string note; // where the walk stopped, or why the part is not known; empty otherwise
    // The walk ran into the end of the bytes it was given: with the image's bytes up to this
    // offset it could go on (a caller reading the flash piece by piece reads that far).
    std::optional<std::uint64_t> wantsBytesTo;
};

// What the image holds: a configuration when the sync word is among its first bytes, erased
// when every byte is 0xFF, other data otherwise.
Contents DescribeContents(std::span<const std::uint8_t> image,
                          std::uint32_t eraseUnit = kFileEraseUnit);

// "configuration", "erased", "other".
const char* ContentsKeyword(ContentsKind kind);

} // namespace imagefile
