/*
 * Builds the --json summary objects: one per command run, one per board of several, and one for
 * the port list. CommandSummary fills a fixed set of keys with null, 0 or the outcome's values.
 * The helpers turn the chip, the image file and its contents into nested objects, or into null
 * when the outcome lacks them. BoardSummary passes a board's result through CommandSummary and may
 * add its serial number, so a single board's object and each entry of a several-board array share
 * one shape.
 */
#include "output/JsonSummary.h"

#include "FlashIdentity.h"
#include "output/ContentsText.h"
#include "output/Formatting.h"

namespace {

// Interrupted and Terminated both read "stopped"; a value outside the listed cases falls through
// to "unknown".
const char* ResultWord(ExitCode code) {
    switch (code) {
    case ExitCode::Success:
        return "success";
    case ExitCode::FlashDiffers:
        return "flash differs";
    case ExitCode::UsageOrFile:
        return "usage or file error";
    case ExitCode::PortUnavailable:
        return "port unavailable";
    case ExitCode::BoardOrFlash:
        return "board or flash error";
    case ExitCode::Interrupted:
    case ExitCode::Terminated:
        return "stopped";
    }
    return "unknown";
}

nlohmann::json ChipJson(const CommandOutcome& outcome) {
    // Without an identity the chip key is null. An identity that matched no known chip still gives
    // an object, with its bytes and a null name.
    if (!outcome.identity) {
        return nullptr;
    }
    nlohmann::json chip{{"identity", IdentityBytesText(*outcome.identity)}};
    if (const FlashIdentity* known = outcome.chip) {
        chip["name"] = known->name;
        chip["kind"] = known->chip;
        chip["family"] = known->family;
        chip["size"] = known->size;
        chip["page_size"] = known->pageSize;
    } else {
        chip["name"] = nullptr;
    }
    // Emitted only when the outcome holds a value, so otherwise the key is absent rather than
    // null.
    if (outcome.powerOfTwoPages) {
        chip["power_of_two_pages"] = *outcome.powerOfTwoPages;
    }
    return chip;
}

nlohmann::json TextOrNull(const std::string& text) {
    // Empty strings become JSON null, so scripts test for null instead of "".
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

const char* SyncWordText(imagefile::SyncWord syncWord) {
    switch (syncWord) {
    case imagefile::SyncWord::Found:
        return "found";
    case imagefile::SyncWord::BitReversed:
        return "bit-reversed";
    case imagefile::SyncWord::Missing:
        break;
    }
    return "missing";
}

// The image file: its format, sizes and header; whether it fits the chip, once both are known.
nlohmann::json ImageJson(const CommandOutcome& outcome) {
    if (!outcome.image) {
        return nullptr;
    }
    const ImageFacts& facts = *outcome.image;
    // "fits" starts as null and becomes true or false below only when the chip is known too.
    nlohmann::json image{{"format", imagefile::FormatKeyword(facts.format)},
                         {"file_size", facts.fileSize},
                         {"size", facts.imageSize},
                         {"sync_word", SyncWordText(facts.syncWord)},
                         {"fits", nullptr}};
    // Header fields of a bitstream file and record counts of an Intel HEX file are added only when
    // the image carries them.
    if (const auto& header = facts.bitstream) {
        image["design"] = header->designName;
        image["user_id"] = TextOrNull(header->userId);
        image["part"] = header->partName;
        image["date"] = header->date;
        image["time"] = header->time;
        image["data_length"] = header->dataLength;
        image["data_offset"] = header->dataOffset;
    }
    if (const auto& hex = facts.intelHex) {
        image["data_records"] = hex->dataRecords;
        image["data_bytes"] = hex->dataBytes;
        image["lowest_address"] = hex->lowestAddress;
    }
    if (outcome.chip) {
        image["fits"] = ImageFitsChip(facts.imageSize, *outcome.chip);
    }
    image["contents"] = ContentsJson(FileContentsOn(facts, outcome.chip));
    return image;
}

} // namespace

nlohmann::json CommandSummary(const SummaryFacts& facts, const CommandOutcome& outcome) {
    const ExitCode exit = outcome.Exit();
    // Every key is present in each summary, with null or 0 where nothing applies, so scripts find
    // the same keys whatever the result. The steps below only overwrite them.
    nlohmann::json summary{
        {"command", facts.command},
        {"port", TextOrNull(facts.port)},
        {"device", TextOrNull(facts.device)},
        {"file", TextOrNull(facts.file)},
        {"result", ResultWord(exit)},
        {"exit_code", static_cast<int>(exit)},
        {"failed_step", nullptr},
        {"result_code", 0},
        {"message", nullptr},
        {"chip", ChipJson(outcome)},
        {"image", ImageJson(outcome)},
        {"contents", outcome.contents ? ContentsJson(*outcome.contents) : nullptr},
        {"bytes", outcome.bytes},
        {"seconds", facts.seconds},
        {"exchanges", facts.exchanges},
        {"first_difference", nullptr},
        {"notes", outcome.notes},
    };
    // A failure replaces the null step, the 0 result code and the null message; an empty step
    // stays null through TextOrNull.
    if (outcome.failure) {
        summary["failed_step"] = TextOrNull(outcome.failure->step);
        summary["result_code"] = outcome.failure->resultCode;
        summary["message"] = outcome.failure->reason;
    }
    if (outcome.firstDifference) {
        summary["first_difference"] = *outcome.firstDifference;
    }
    // Unlike the keys above, the "images" array of placed files exists only when there is at least
    // one.
    if (!outcome.images.empty()) {
        nlohmann::json images = nlohmann::json::array();
        for (const PlacedImageFacts& image : outcome.images) {
            images.push_back(
                {{"file", image.file}, {"address", image.address}, {"size", image.size}});
        }
        summary["images"] = images;
    }
    return summary;
}

nlohmann::json BoardSummary(const std::string& command, const BoardResult& result,
                            bool withSerial) {
    const SummaryFacts facts{command,     result.board.name, result.board.device,
                             result.file, result.seconds,    result.exchanges};
    nlohmann::json summary = CommandSummary(facts, result.outcome);
    // Only summaries for a run on several boards carry "serial"; it is null when the board
    // reported none.
    if (withSerial) {
        summary["serial"] = TextOrNull(result.board.serial);
    }
    return summary;
}

nlohmann::json PortsSummary(const std::vector<PortEntry>& ports) {
    nlohmann::json list = nlohmann::json::array();
    for (const PortEntry& port : ports) {
        nlohmann::json entry{{"name", port.comName},
                             {"device", port.device},
                             {"registered", port.registered},
                             {"driver", TextOrNull(port.driver)},
                             {"usb", nullptr}};
        if (port.usb) {
            entry["usb"] = {{"vendor_id", port.usb->vendorId},
                            {"product_id", port.usb->productId},
                            {"manufacturer", TextOrNull(port.usb->manufacturer)},
                            {"product", TextOrNull(port.usb->product)},
                            {"serial_number", TextOrNull(port.usb->serialNumber)}};
        }
        list.push_back(entry);
    }
    // The port list always reports success with exit code 0. A port without USB details gets
    // "usb": null.
    return {{"command", "ports"}, {"result", "success"}, {"exit_code", 0}, {"ports", list}};
}
