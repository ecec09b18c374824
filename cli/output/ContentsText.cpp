/*
 * Turns an imagefile::Contents into the text info prints and the JSON --json gives. In the JSON,
 * unknown fields become null. FileContentsOn recomputes where free space starts once a chip's
 * erase unit is known.
 */
#include "output/ContentsText.h"

#include "output/Formatting.h"

namespace {

// Works for any optional-like value: a present value gives itself, an empty one gives null.
nlohmann::json OrNull(const auto& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

std::string ContentsText(const imagefile::Contents& contents) {
    std::string text;
    switch (contents.kind) {
    case imagefile::ContentsKind::Configuration:
        text = contents.part ? "configuration for " + *contents.part
                             : std::string("configuration, part unknown");
        // freeFrom is dereferenced whenever length is present, so the two are expected to come
        // together.
        if (contents.length) {
            text += ": " + FormatCount(*contents.length) + " bytes, free from " +
                    FormatAddress(static_cast<std::uint32_t>(*contents.freeFrom));
        }
        break;
    case imagefile::ContentsKind::Erased:
        text = "erased";
        break;
    case imagefile::ContentsKind::Other:
        text = "other data";
        break;
    }
    if (!contents.note.empty()) {
        // The note follows "; " after the byte count, or ": " otherwise, as in "erased: <note>".
        text += (contents.length ? "; " : ": ") + contents.note;
    }
    return text;
}

nlohmann::json ContentsJson(const imagefile::Contents& contents) {
    return {
        {"kind", imagefile::ContentsKeyword(contents.kind)},
        {"part", OrNull(contents.part)},
        {"length", OrNull(contents.length)},
        {"free_from", OrNull(contents.freeFrom)},
        {"note", contents.note.empty() ? nlohmann::json(nullptr) : nlohmann::json(contents.note)}};
}

imagefile::Contents FileContentsOn(const ImageFacts& facts, const FlashIdentity* chip) {
    imagefile::Contents contents = facts.contents;
    // Without a chip or a length, the facts' own freeFrom stays.
    if (chip && contents.length) {
        contents.freeFrom = imagefile::FreeFrom(*contents.length, chip->EraseUnit());
    }
    return contents;
}
