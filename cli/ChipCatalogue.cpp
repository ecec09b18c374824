#include "ChipCatalogue.h"

#include "FlashIdentity.h"

#include <array>
#include <cstdio>

namespace {

struct PartFacts {
    std::uint32_t identity;
    const char* name;
    std::uint32_t size;
    std::uint32_t standardPageSize;
};

// standardPageSize is 0 for the two NOR parts and the DataFlash standard-mode page size for the
// other two.
constexpr std::array<PartFacts, 4> kParts{{
    {0x114020, "M25P10", 131072, 0},
    {0x00231F, "AT45DB021", 262144, 264},
    {0x00261F, "AT45DB161", 2097152, 528},
    {0x152020, "M25P16", 2097152, 0},
}};

// Linear search over the four rows; nullptr when the identity has none.
const PartFacts* FindPart(std::uint32_t identity) {
    for (const PartFacts& part : kParts) {
        if (part.identity == identity) {
            return &part;
        }
    }
    return nullptr;
}

} // namespace

std::optional<ChipDescription> FindChip(std::uint32_t identity) {
    const FlashIdentity* row = FindFlashIdentity(identity);
    if (!row) {
        return std::nullopt;
    }
    // Without a matching kParts row, name and kind both carry the engine's chip text and size
    // stays 0, which ChipDescription documents as unknown.
    ChipDescription chip{identity,  row->family, row->chip,
                         row->chip, 0,           static_cast<std::uint32_t>(row->pageSize),
                         0};
    if (const PartFacts* part = FindPart(identity)) {
        chip.name = part->name;
        chip.size = part->size;
        chip.standardPageSize = part->standardPageSize;
    }
    return chip;
}

std::string IdentityBytesText(std::uint32_t identity) {
    char text[16];
    // The low byte goes first, so 0x152020 prints as "20 20 15".
    std::snprintf(text, sizeof text, "%02X %02X %02X", identity & 0xFF, (identity >> 8) & 0xFF,
                  (identity >> 16) & 0xFF);
    return text;
}

std::string SupportedChipsText() {
    std::string text;
    for (const PartFacts& part : kParts) {
        if (!FindFlashIdentity(part.identity)) {
            continue;
        }
        text += (text.empty() ? "" : ", ") + std::string(part.name) + " (" +
                IdentityBytesText(part.identity) + ")";
    }
    return text;
}
