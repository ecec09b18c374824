#include "FlashIdentity.h"

namespace {

// clang-format off
constexpr FlashIdentity kFlashIdentities[] = {
    // identity  family             page  blocks  block  chip
    {0x114020,   kNorFamily1,       256,  0,      0,     "1-Mbit serial NOR flash"},
    {0x00231F,   kDataFlashFamily,  256,  30,     2048,  "2-Mbit AT45DB DataFlash"},
    {0x00261F,   kDataFlashFamily,  512,  15,     4096,  "16-Mbit AT45DB DataFlash"},
    {0x152020,   kNorFamily3,       256,  0,      0,     "16-Mbit serial NOR flash"},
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
