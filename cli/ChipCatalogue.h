// The flash chips the engine supports, described for people: the engine's identity table plus
// what only people need (the part's name, its size, its DataFlash standard page size).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct ChipDescription {
    std::uint32_t identity; // identity bytes packed first byte lowest, as flashId holds them
    int family;             // 1 and 3 serial NOR, 2 DataFlash
    std::string name;       // the part as people know it, "M25P16"
    std::string kind;       // what it is, "16-Mbit serial NOR flash"
    std::uint32_t size;     // bytes (DataFlash: in power-of-two page mode); 0 if unknown
    std::uint32_t pageSize; // bytes, as the engine programs it
    std::uint32_t standardPageSize; // DataFlash pages in the chip's standard mode; 0 for NOR
};

// Empty for an identity the engine does not support.
std::optional<ChipDescription> FindChip(std::uint32_t identity);

// The three identity bytes as they came off the bus: "20 20 15".
std::string IdentityBytesText(std::uint32_t identity);

// "M25P10 (20 40 11), AT45DB021 (1F 23 00), ..." for messages about unknown chips.
std::string SupportedChipsText();
