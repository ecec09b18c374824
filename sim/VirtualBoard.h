// VirtualBoard: the board (bridge, flash chip, FPGA) served on a pseudo-terminal by a thread of
// its own. Tests open DevicePath() with the serial port class as they would the real board.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class Timing { Fast, Realistic };

struct BoardOptions {
    std::string chip = "nor-16m";  // nor-1m, nor-16m, dataflash-2m, dataflash-16m
    Timing timing = Timing::Fast;
    int busyPolls = 1;            // fast timing: status reads that show busy after program/erase
    std::uint32_t latencyUs = 0;  // added to every exchange (realistic timing default: 1000)
    std::vector<std::uint8_t> image;  // preloaded flash contents from address 0
    std::optional<bool> powerOfTwoPages;  // DataFlash page mode at power-up (default: standard)
    std::string transcriptPath;  // also write the transcript here as JSON lines when not empty
};

enum class FaultKind {
    FailStatus,    // answer with a failure status (byte 3 non-zero)
    DropAnswer,    // send no answer
    GarbageStart,  // answer with a wrong start byte
    HangUp,        // close the pseudo-terminal: the board vanishes
    StayBusy,      // the flash reports busy for ever from then on
    FlipBit,       // after programming, one bit at `address` reads inverted
    SlowAnswer,    // answer after `delayMs`
};

// When a fault strikes: at the packet with this 1-based number, or at the n-th packet of a
// bridge command code, or at the n-th flash command with this opcode (its opcode packet).
struct FaultTrigger {
    std::uint64_t packet = 0;           // 0: not by packet number
    int commandCode = -1;               // -1: any
    int flashOpcode = -1;               // -1: any
    std::uint64_t occurrence = 1;       // n-th match of commandCode / flashOpcode
};

struct Fault {
    FaultKind kind;
    FaultTrigger when;
    std::uint32_t address = 0;  // FlipBit
    std::uint8_t bit = 0;       // FlipBit
    std::uint32_t delayMs = 0;  // SlowAnswer
};

struct FpgaState {
    std::uint64_t restarts = 0;  // rising edges of the restart line seen
    bool configured = false;     // outcome of the last restart
};

class VirtualBoard {
public:
    explicit VirtualBoard(BoardOptions options = {});
    ~VirtualBoard();  // stops serving and closes the pseudo-terminal
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    const std::string& DevicePath() const;  // the slave side, e.g. /dev/pts/7

    void AddFault(const Fault& fault);
    void ClearFaults();

    std::vector<std::uint8_t> Flash() const;  // a copy of the whole chip
    void SetFlash(const std::vector<std::uint8_t>& contents, std::uint32_t address = 0);
    bool PowerOfTwoPages() const;  // DataFlash: the page mode in effect
    void PowerCycle();             // applies a recorded page-size switch, as a power cycle does

    FpgaState Fpga() const;
    std::uint64_t PacketsServed() const;

    // Every packet received, every response sent, the decoded flash commands and the FPGA
    // restarts, one JSON object per line, in order:
    //   {"type":"packet","seq":1,"bytes":"7e0801040000...."}     70 bytes received, lower-case hex
    //   {"type":"response","seq":1,"bytes":"7e00000000"}          bytes sent back (absent if dropped)
    //   {"type":"flash","opcode":2,"address":256,"length":256}   one chip-select frame, decoded;
    //                                        length = data bytes after opcode and address
    //   {"type":"fpga","configured":true}                         a restart of the FPGA
    std::vector<std::string> Transcript() const;
    void ClearTranscript();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace sim
