// Faults the virtual board can be told to commit, and when.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class FaultKind {
    FailStatus,   // answer with a failure status (byte 3 non-zero); the packet is not carried out
    DropAnswer,   // carry the packet out but send no answer
    GarbageStart, // carry the packet out, answer with a wrong start byte
    HangUp,       // close the pseudo-terminal: the board vanishes; the packet is not carried out
    StayBusy,     // carry the packet out; from then on the flash reports busy for ever
    FlipBit,      // the next program of the page holding `address` leaves `bit` inverted
    SlowAnswer,   // carry the packet out, answer after `delayMs`
};

// When a fault strikes: at the occurrence-th packet that matches every criterion set. With none
// set every packet matches, so a default trigger strikes at the first packet.
struct FaultTrigger {
    std::uint64_t packet = 0;           // 0: any; else the packet with this 1-based number
    int commandCode = -1;               // -1: any; else packets of this bridge command (byte 1)
    int flashOpcode = -1;               // -1: any; else packets that shift this opcode in as the
                                        // first byte of a flash command (its opcode packet)
    std::uint64_t occurrence = 1;       // n-th matching packet
    std::vector<std::uint8_t> prefix{}; // empty: any; else packets that begin with these bytes
};

struct Fault {
    FaultKind kind;
    FaultTrigger when{};
    std::uint32_t address = 0; // FlipBit: byte address in the flash's contents
    std::uint8_t bit = 0;      // FlipBit: 0-7
    std::uint32_t delayMs = 0; // SlowAnswer
};

// Faults waiting for their packet. Each strikes once.
class FaultPlan {
public:
    void Add(const Fault& fault) { pending.push_back({fault, 0}); }
    void Clear() { pending.clear(); }
    bool Empty() const { return pending.empty(); }

    // The faults that strike at this packet; they leave the plan.
    std::vector<Fault> Strike(std::uint64_t sequence, const std::uint8_t* packet,
                              std::size_t length, std::optional<std::uint8_t> opcode);

private:
    struct Pending {
        Fault fault;
        std::uint64_t matches;
    };
    std::vector<Pending> pending;
};

// The fault syntax of the program's --fault option:
//   KIND[@CRITERION[,CRITERION...][#N]][:PARAMETER[,PARAMETER...]]
// KIND: fail, drop, garbage, hangup, staybusy, flipbit, slow.
// CRITERION: packet=N, command=N, opcode=N, prefix=HEX (numbers decimal or 0x hex).
// #N: the N-th matching packet (default 1).
// PARAMETER: address=N and bit=N (flipbit), delay=MS (slow).
// Examples: hangup@packet=120, fail@opcode=0x02#5, slow@command=2#3:delay=200,
//           flipbit@opcode=0x02:address=0x100,bit=3, drop@prefix=7e09010401.
// Returns nullopt and sets `error` when the text does not parse.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);

} // namespace sim
