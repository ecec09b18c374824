// What an image file or the flash holds (imagefile::Contents), as info says it and as --json
// gives it.
#pragma once

#include "ConfigurationStream.h"
#include "FlashIdentity.h"
#include "core/ImageFacts.h"

#include <nlohmann/json.hpp>

#include <string>

// "configuration for XC3S200: 130,896 bytes, free from 0x020000", "erased: ...", "other data".
std::string ContentsText(const imagefile::Contents& contents);

// {"kind", "part", "length", "free_from", "note"}: every key present, null when unknown.
nlohmann::json ContentsJson(const imagefile::Contents& contents);

// The file's contents with free space counted in the chip's erase units, once a chip is known.
imagefile::Contents FileContentsOn(const ImageFacts& facts, const FlashIdentity* chip);
