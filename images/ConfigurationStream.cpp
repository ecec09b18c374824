// Walking a Spartan-3 configuration stream packet by packet; the format is in
// ConfigurationStream.h.
#include "ConfigurationStream.h"

#include "ImageFormatText.h"
#include "ImageFormats.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace imagefile {

namespace {

struct KnownPart {
    const char* name;
    std::uint32_t idcode;
};
// Searched in table order by PartOfIdcode; the first entry whose masked IDCODE matches wins.
constexpr std::array<KnownPart, 8> kParts = {{{"XC3S50", 0x0140D093},
                                              {"XC3S200", 0x01414093},
                                              {"XC3S400", 0x0141C093},
                                              {"XC3S1000", 0x01428093},
                                              {"XC3S1500", 0x01434093},
                                              {"XC3S2000", 0x01440093},
                                              {"XC3S4000", 0x01448093},
                                              {"XC3S5000", 0x01450093}}};
// Only these bits are compared, so IDCODEs that differ in the top four bits name the same part.
constexpr std::uint32_t kIdcodePartBits = 0x0FFFFFFF;

constexpr std::array<std::uint8_t, 4> kSyncWord = {0xAA, 0x99, 0x55, 0x66};
// As a header this decodes to Type 1, opcode 0, register 0 and no words, so it is skipped like any
// packet without data.
constexpr std::uint32_t kNoop = 0x20000000;
constexpr std::uint32_t kWriteOpcode = 2;
constexpr std::uint32_t kReservedOpcode = 3;
constexpr std::uint32_t kCmdRegister = 4;
constexpr std::uint32_t kIdcodeRegister = 14;
constexpr std::uint32_t kDesynch = 13;

// Registers 0 to 11 by name and 14 as IDCODE; any other address has no name and gets a null
// pointer, which RegisterText turns into "register N".
const char* RegisterName(std::uint32_t address) {
    constexpr std::array<const char*, 12> kNames = {"CRC",  "FAR",  "FDRI", "FDRO", "CMD",  "CTL",
                                                    "MASK", "STAT", "LOUT", "COR",  "MFWR", "FLR"};
    if (address < kNames.size()) {
        return kNames[address];
    }
    return address == kIdcodeRegister ? "IDCODE" : nullptr;
}

std::string RegisterText(std::uint32_t address) {
    const char* name = RegisterName(address);
    return name ? name : "register " + std::to_string(address);
}

std::string WordCount(std::uint64_t words) {
    return Count(words) + (words == 1 ? " word" : " words");
}

// Where the walk got: the IDCODE written, the stream's end, or where and why it stopped.
struct Walk {
    std::optional<std::uint32_t> idcode;
    std::optional<std::uint64_t> end; // after the NOOPs that follow DESYNCH
    std::string stopped;              // why the walk ended before that; empty when it did not
    // Set when the walk ran into the image's end: the offset up to which more bytes would let it
    // go on.
    std::optional<std::uint64_t> wantsBytesTo;
};

class StreamWalker {
public:
    StreamWalker(std::span<const std::uint8_t> image, std::uint64_t start)
        : image(image), at(start) {}

    // Packet by packet to the end of the stream, or with untilIdcode only to the IDCODE write.
    Walk Run(bool untilIdcode) {
        std::optional<std::uint32_t> lastRegister;
        for (;;) {
            if (!HasWords(at, 1)) {
                return Stop("the stream ends at " + Hex(image.size()) +
                                " before the CMD write of DESYNCH",
                            at + 4);
            }
            const std::uint64_t headerAt = at;
            const std::uint32_t header = Word(at);
            // Example: 0x30008001 gives type 1, opcode 2 (write), register 4 (CMD) and a count of
            // 1, so one data word follows; 0x0000000D there ends the stream.
            const std::uint32_t type = header >> 29;
            const std::uint32_t opcode = (header >> 27) & 3;
            std::uint32_t address = 0;
            std::uint64_t count = 0;
            // Type 1 names its register in 14 bits and its count in 11; types other than 1 and 2
            // stop the walk.
            if (type == 1) {
                address = (header >> 13) & 0x3FFF;
                count = header & 0x7FF;
                if (opcode != 0) { // a NOOP names no register for a Type 2 after it
                    lastRegister = address;
                }
            } else if (type == 2 && lastRegister) {
                address = *lastRegister;
                count = header & 0x07FFFFFF;
            } else if (type == 2) {
                return Stop("the Type 2 packet at " + Hex(headerAt) +
                            " follows no Type 1 packet that names its register");
            } else {
                return Stop(Hex(header, 8) + " at " + Hex(headerAt) + " is not a packet header");
            }
            if (opcode == kReservedOpcode) {
                return Stop("the packet header " + Hex(header, 8) + " at " + Hex(headerAt) +
                            " has the reserved opcode 11");
            }
            // Only a write carries data words; an opcode of 0 or 1 skips none, whatever its count.
            const std::uint64_t words = opcode == kWriteOpcode ? count : 0;
            at = headerAt + 4;
            // A stop here asks for bytes up to where the packet's data would end; even the largest
            // count fits in 64 bits.
            if (!HasWords(at, words)) {
                return Stop("the Type " + std::to_string(type) + " packet at " + Hex(headerAt) +
                                " writes " + WordCount(words) + " to " + RegisterText(address) +
                                ", past the end at " + Hex(image.size()),
                            at + words * 4);
            }
            const std::uint64_t dataAt = at;
            at += words * 4;
            if (words == 0) {
                continue;
            }
            // Only the first IDCODE write is kept; later ones pass without effect.
            if (address == kIdcodeRegister && !walk.idcode) {
                walk.idcode = Word(dataAt);
                if (untilIdcode) {
                    return walk;
                }
            }
            // A CMD write of DESYNCH ends the stream; the NOOPs after it are counted into its
            // length, up to the first other word.
            if (address == kCmdRegister && Word(dataAt) == kDesynch) {
                while (HasWords(at, 1) && Word(at) == kNoop) {
                    at += 4;
                }
                walk.end = at;
                // Ending exactly at the image's end still gives a length, but wantsBytesTo then
                // asks for the next word.
                if (!HasWords(at, 1)) {
                    walk.wantsBytesTo = at + 4; // more NOOPs may follow
                }
                return walk;
            }
        }
    }

private:
    // Checks the offset first so the subtraction cannot wrap; the division drops a trailing 1 to 3
    // bytes, which hold no whole word.
    bool HasWords(std::uint64_t offset, std::uint64_t words) const {
        return offset <= image.size() && (image.size() - offset) / 4 >= words;
    }
    std::uint32_t Word(std::uint64_t offset) const {
        return std::uint32_t{image[offset]} << 24 | std::uint32_t{image[offset + 1]} << 16 |
               std::uint32_t{image[offset + 2]} << 8 | std::uint32_t{image[offset + 3]};
    }
    // Keeps the IDCODE found so far and sets wantsBytesTo to the given offset, or clears it.
    Walk Stop(std::string why, std::optional<std::uint64_t> wants = std::nullopt) {
        walk.stopped = std::move(why);
        walk.wantsBytesTo = wants;
        return walk;
    }

    std::span<const std::uint8_t> image;
    std::uint64_t at;
    Walk walk;
};

// Where the words begin: right after the sync word, when it stands among the first bytes.
std::optional<std::uint64_t> StreamStart(std::span<const std::uint8_t> image) {
    // Only the first kSyncSearchLength bytes are searched and the sync word must lie wholly inside
    // them; the first match wins. Example: AA 99 55 66 at offset 0x10 starts the words at 0x14.
    const auto start = image.first(std::min(image.size(), kSyncSearchLength));
    const auto found = std::search(start.begin(), start.end(), kSyncWord.begin(), kSyncWord.end());
    if (found == start.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(found - start.begin()) + kSyncWord.size();
}

// Always a configuration, since it is called only once the sync word is found. A stopped walk
// gives no length, free space or part, only its reason as the note.
Contents ConfigurationOf(const Walk& walk, std::uint32_t eraseUnit) {
    Contents contents;
    contents.kind = ContentsKind::Configuration;
    contents.wantsBytesTo = walk.wantsBytesTo;
    if (!walk.end) {
        contents.note = "the walk stopped: " + walk.stopped;
        return contents;
    }
    contents.length = walk.end;
    // Example: a length of 5000 with an erase unit of 2048 rounds up to 6144.
    contents.freeFrom = FreeFrom(*walk.end, eraseUnit);
    if (!walk.idcode) {
        contents.note = "the stream writes no IDCODE";
    } else if (const char* part = PartOfIdcode(*walk.idcode)) {
        contents.part = part;
    } else {
        contents.note = "its IDCODE " + Hex(*walk.idcode, 8) + " names no Spartan-3 part";
    }
    return contents;
}

} // namespace

// Returns a name from the static table, or nullptr for an IDCODE no entry matches.
const char* PartOfIdcode(std::uint32_t idcode) {
    for (const KnownPart& part : kParts) {
        if ((part.idcode & kIdcodePartBits) == (idcode & kIdcodePartBits)) {
            return part.name;
        }
    }
    return nullptr;
}

std::uint64_t FreeFrom(std::uint64_t length, std::uint32_t eraseUnit) {
    // An erase unit of 0 is taken as 1, so the free space then starts right at the length.
    const std::uint64_t unit = std::max<std::uint32_t>(eraseUnit, 1);
    return (length + unit - 1) / unit * unit;
}

// Example: "3s400pq208" has no "xc" to drop, starts with "3s", its digits run to index 5 and
// "pq208" holds no family letters, so "XC3S400"; "xc3s500e-4" gives "3s500" plus "e", so
// "XC3S500E". Anything not "3s" followed by a digit gives an empty string. "an" is tried before
// "a" so both letters are kept.
std::string DeviceOfPartName(std::string_view partName) {
    std::string name;
    for (const char c : partName) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name.rfind("xc", 0) == 0) {
        name.erase(0, 2);
    }
    if (name.rfind("3s", 0) != 0) {
        return {};
    }
    std::size_t end = 2;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) {
        ++end;
    }
    if (end == 2) {
        return {};
    }
    // The family letters after the size (3s500e, 3s700a, 3s50an); no package begins with them.
    const std::string_view rest = std::string_view(name).substr(end);
    for (const std::string_view family : {"an", "a", "e"}) {
        if (rest.starts_with(family)) {
            end += family.size();
            break;
        }
    }
    std::string device = "XC" + name.substr(0, end);
    std::transform(device.begin(), device.end(), device.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return device;
}

// Walks only to the first IDCODE write; no sync word, or a walk that stops or meets DESYNCH first,
// gives nothing.
std::optional<std::uint32_t> FindIdcode(std::span<const std::uint8_t> image) {
    const auto start = StreamStart(image);
    if (!start) {
        return std::nullopt;
    }
    return StreamWalker(image, *start).Run(true).idcode;
}

// With the sync word the walk decides everything; without it, a non-empty image of all 0xFF is
// erased, a bit-reversed sync word earns a note, and anything else keeps a default-built Contents
// with no note.
Contents DescribeContents(std::span<const std::uint8_t> image, std::uint32_t eraseUnit) {
    if (const auto start = StreamStart(image)) {
        return ConfigurationOf(StreamWalker(image, *start).Run(false), eraseUnit);
    }
    Contents contents;
    if (!image.empty() &&
        std::all_of(image.begin(), image.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        contents.kind = ContentsKind::Erased;
        contents.note = Count(image.size()) + " bytes from address 0, all 0xFF";
    } else if (FindSyncWord(image) == SyncWord::BitReversed) {
        contents.note = "the sync word is bit-reversed (55 99 AA 66): made for a PROM";
    }
    return contents;
}

// Other, and any value outside the three kinds, falls through to "other".
const char* ContentsKeyword(ContentsKind kind) {
    switch (kind) {
    case ContentsKind::Configuration:
        return "configuration";
    case ContentsKind::Erased:
        return "erased";
    case ContentsKind::Other:
        break;
    }
    return "other";
}

} // namespace imagefile
