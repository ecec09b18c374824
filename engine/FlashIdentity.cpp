#include "FlashIdentity.h"

namespace {

constexpr CommandSet kNor = CommandSet::SerialNor;
constexpr CommandSet kDataFlash = CommandSet::DataFlash;
constexpr WholeChipErase kBulkErase = WholeChipErase::BulkErase;
constexpr WholeChipErase kEveryUnit = WholeChipErase::EveryUnit;

// Each name is the family its identity answers for: after ST's manufacturer code 0x20 the
// memory type 0x20 is the M25P family and 0x40 the M45PE family (page-erasable), both with the
// serial NOR commands used here; Atmel's 0x1F 0x23 and 0x1F 0x26 are AT45DB DataFlash. The
// erase times are the datasheets' maximums: M45PE10 sector erase 5 s (it has no bulk erase);
// M25P16 sector erase 3 s, bulk erase 40 s; AT45DB021D and AT45DB161D block erase 100 ms.
// clang-format off
constexpr FlashIdentity kFlashIdentities[] = {
    // identity family name         chip                         size     page sector blocks block standard  commands    Parts' procedure                 whole-chip erase  unit max  bulk max
    {0x114020, 1,     "M45PE10",   "1-Mbit serial NOR flash",   131072,  256, 65536, 0,     0,    0,   kNor,       StandardProcedure::NorWholeChip, kEveryUnit,       5'000,    0},
    {0x00231F, 2,     "AT45DB021", "2-Mbit AT45DB DataFlash",   262144,  256, 0,     30,    2048, 264, kDataFlash, StandardProcedure::DataFlash,    kEveryUnit,       100,      0},
    {0x00261F, 2,     "AT45DB161", "16-Mbit AT45DB DataFlash",  2097152, 512, 0,     15,    4096, 528, kDataFlash, StandardProcedure::DataFlash,    kEveryUnit,       100,      0},
    {0x152020, 3,     "M25P16",    "16-Mbit serial NOR flash",  2097152, 256, 65536, 0,     0,    0,   kNor,       StandardProcedure::NorByLength,  kBulkErase,       3'000,    40'000},
};
// clang-format on

} // namespace

const FlashIdentity* FindFlashIdentity(std::uint32_t identity) {
    for (const FlashIdentity& row : kFlashIdentities) {
        if (row.identity == identity) {
            return &row;
        }
    }
    return nullptr;
}

const FlashIdentity* FindFlashFamily(std::int32_t family) {
    for (const FlashIdentity& row : kFlashIdentities) {
        if (row.family == family) {
            return &row;
        }
    }
    return nullptr;
}

std::span<const FlashIdentity> SupportedFlashChips() {
    return kFlashIdentities;
}
