// Configuration files as the vendor's tools write them, built field by field and record by
// record in the tests, so that each test can spoil exactly one part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagetest {

using Bytes = std::vector<std::uint8_t>;

// An image that begins as an FPGA configuration does (FF FF FF FF AA 99 55 66), then a pattern.
Bytes ConfigurationImage(std::size_t size, std::uint32_t seed = 1);

// A Spartan-3-style configuration stream, word by word as the vendor's tools lay it out: a dummy
// word and the sync word, Type 1 writes of CMD, COR and the IDCODE, FDRI with no words and a
// Type 2 packet of fdriWords words of frame data, the CRC, the CMD write of DESYNCH and `noops`
// NOOP words. Its length is its size.
struct StreamFields {
    std::uint32_t idcode = 0x01414093; // XC3S200
    std::uint32_t fdriWords = 1000;
    std::uint32_t noops = 4;
    std::uint32_t seed = 1;
};
Bytes ConfigurationStream(const StreamFields& fields = {});
// Where the Type 2 header of the stream above stands: fdriWords is its low 27 bits.
constexpr std::size_t kStreamType2Offset = 52;

// .bit pieces: the marker field with the 00 01 that follows it; a text field ('a' to 'd') with
// its 2-byte length and a NUL at the end; the data field ('e') with its 4-byte length.
Bytes BitMarker();
Bytes BitTextField(char key, const std::string& text);
Bytes BitDataField(std::uint32_t announcedLength, const Bytes& data);
Bytes Concat(const std::vector<Bytes>& pieces);

struct BitFields {
    std::string design = "ostrum_top.ncd;UserID=0xFFFFFFFF";
    std::string part = "3s400pq208";
    std::string date = "2009/03/17";
    std::string time = "12:34:56";
    Bytes data;
};
// A whole .bit file with the fields in their order.
Bytes BitFile(const BitFields& fields);

// One Intel HEX record, ":LLAAAATT...CC", with its checksum and without a line end.
std::string HexRecord(std::uint8_t type, std::uint16_t address, const Bytes& data);
// Data records of 16 bytes for `data` at `address`, with an extended linear address record
// (04) before the first and at every 64 KiB boundary.
std::vector<std::string> HexDataRecords(std::uint32_t address, const Bytes& data);
std::string HexEndOfFile(); // ":00000001FF"
// The lines joined with CR LF, as the PROM file generator writes them, with one at the end.
Bytes HexFile(const std::vector<std::string>& lines);

} // namespace imagetest
