// What crossed the wire, kept compactly as it happens and turned into JSON lines on demand:
//   {"type":"packet","seq":1,"bytes":"7e0801040000..."}    a packet received (lower-case hex)
//   {"type":"response","seq":1,"bytes":"7e00000000"}       the answer sent to it
//   {"type":"discard","bytes":"..."}                       bytes dropped while resynchronising
//   {"type":"flash","opcode":2,"address":256,"length":256} one flash command, decoded
//   {"type":"fpga","configured":true}                      an FPGA restart
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Transcript {
public:
    // keepInMemory: for Lines(); path: also write each line to this file when not empty.
    Transcript(bool keepInMemory, const std::string& path);

    bool FileFailed() const { return file && !*file; }

    void Packet(std::uint64_t sequence, const std::uint8_t* bytes, std::size_t length);
    void Response(std::uint64_t sequence, const std::uint8_t* bytes, std::size_t length);
    void Discard(const std::uint8_t* bytes, std::size_t length);
    void FlashCommand(std::uint8_t opcode, std::uint32_t address, std::uint32_t length);
    void FpgaRestart(bool configured);

    std::vector<std::string> Lines() const;
    void Clear();
    void Flush();

private:
    enum class Kind : std::uint8_t { Packet, Response, Discard, Flash, Fpga };
    // Records are appended to fixed-size chunks, so a long run never moves what it has kept.
    static constexpr std::size_t ChunkSize = 1 << 20;

    void Append(Kind kind, std::uint64_t sequence, const std::uint8_t* bytes, std::size_t length);
    std::uint8_t* Reserve(std::size_t length);
    static std::string Format(Kind kind, std::uint64_t sequence, const std::uint8_t* bytes,
                              std::size_t length);

    bool keepInMemory;
    std::unique_ptr<std::ofstream> file;
    struct Chunk {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity;
        std::size_t used;
    };
    std::vector<Chunk> chunks;
};

} // namespace sim
