/*
 * Parses the text of a fault into a Fault and decides, packet by packet, which planned faults
 * strike. ParseFault splits the text at the first ':' into head and parameters, splits the head at
 * '@' into kind and trigger, and takes an optional '#N' off the trigger. The comma-separated
 * key=value items go through ForEachSetting to SetCriterion or SetParameter, and one refused item
 * fails the whole text with a message in `error`. Strike checks each pending fault against one
 * packet, counts its matches, and removes and returns those that reach their occurrence.
 */
#include "Faults.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace sim {

std::vector<Fault> FaultPlan::Strike(std::uint64_t sequence, const std::uint8_t* packet,
                                     std::size_t length, std::optional<std::uint8_t> opcode) {
    std::vector<Fault> struck;
    // erase_if removes the struck entries in place, and the faults that remain keep their order.
    std::erase_if(pending, [&](Pending& entry) {
        const FaultTrigger& when = entry.fault.when;
        // Every criterion must hold, and an unset one (packet 0, code -1, empty prefix) always
        // passes. The command code is byte 1, so a packet of one byte never matches it.
        const bool matches =
            (when.packet == 0 || when.packet == sequence) &&
            (when.commandCode < 0 || (length > 1 && packet[1] == when.commandCode)) &&
            (when.flashOpcode < 0 || (opcode && *opcode == when.flashOpcode)) &&
            (when.prefix.empty() ||
             (when.prefix.size() <= length &&
              std::memcmp(when.prefix.data(), packet, when.prefix.size()) == 0));
        // The counter grows only on matching packets, and an occurrence of 0 counts as 1. With
        // fail@opcode=0x02#5, the first four packets with opcode 0x02 only raise the count, and
        // the fifth strikes.
        if (!matches || ++entry.matches < std::max<std::uint64_t>(when.occurrence, 1)) {
            return false;
        }
        // The entry is erased as soon as the lambda returns true, so the fault can be moved out of
        // it.
        struck.push_back(std::move(entry.fault));
        return true;
    });
    return struck;
}

namespace {

// Only text longer than two characters can carry a 0x prefix, so "0x" alone stays decimal and
// fails at the 'x'.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Empty text, a value too large for 64 bits, or trailing characters are all refused: "12a"
    // fails, and "0x1F" gives 31.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Takes two hex digits per byte, so an odd length is refused: "7e09" gives 0x7E, 0x09.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
    if (text.empty() || text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        // The parse must use both characters of the pair, so a pair such as "7g" is refused.
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        if (error != std::errc{} || end != text.data() + i + 2) {
            return std::nullopt;
        }
        bytes.push_back(byte);
    }
    return bytes;
}

// The match is exact and case-sensitive.
std::optional<FaultKind> ParseKind(std::string_view name) {
    static constexpr std::pair<std::string_view, FaultKind> kinds[] = {
        {"fail", FaultKind::FailStatus},      {"drop", FaultKind::DropAnswer},
        {"garbage", FaultKind::GarbageStart}, {"hangup", FaultKind::HangUp},
        {"staybusy", FaultKind::StayBusy},    {"flipbit", FaultKind::FlipBit},
        {"slow", FaultKind::SlowAnswer},
    };
    for (const auto& [text, kind] : kinds) {
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// Calls `each(key, value)` for every key=value of a comma-separated list; false on the first
// item that has no '=' or that `each` refuses.
template <typename Each> bool ForEachSetting(std::string_view list, Each&& each) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos ||
            !each(item.substr(0, equals), item.substr(equals + 1))) {
            return false;
        }
        // A trailing comma leaves an empty list and ends the loop. An empty item in the middle has
        // no '=' and fails, while an empty list succeeds without calling `each`.
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return true;
}

// A repeated key overwrites the earlier value.
bool SetCriterion(FaultTrigger& when, std::string_view key, std::string_view value) {
    if (key == "prefix") {
        auto bytes = ParseHex(value);
        if (bytes) {
            when.prefix = std::move(*bytes);
        }
        return bytes.has_value();
    }
    const auto number = ParseNumber(value);
    if (!number) {
        return false;
    }
    // packet must be above 0, since 0 means any packet. command and opcode must fit in one byte,
    // since each is compared with one byte.
    if (key == "packet" && *number > 0) {
        when.packet = *number;
    } else if (key == "command" && *number <= 0xFF) {
        when.commandCode = static_cast<int>(*number);
    } else if (key == "opcode" && *number <= 0xFF) {
        when.flashOpcode = static_cast<int>(*number);
    } else {
        return false;
    }
    return true;
}

// Values above 32 bits are refused before narrowing. Each key is accepted only for its own kind,
// so delay on a flipbit fails.
bool SetParameter(Fault& fault, std::string_view key, std::string_view value) {
    const auto number = ParseNumber(value);
    if (!number || *number > 0xFFFFFFFFu) {
        return false;
    }
    if (key == "address" && fault.kind == FaultKind::FlipBit) {
        fault.address = static_cast<std::uint32_t>(*number);
    } else if (key == "bit" && fault.kind == FaultKind::FlipBit && *number < 8) {
        fault.bit = static_cast<std::uint8_t>(*number);
    } else if (key == "delay" && fault.kind == FaultKind::SlowAnswer) {
        fault.delayMs = static_cast<std::uint32_t>(*number);
    } else {
        return false;
    }
    return true;
}

} // namespace

std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
    const auto fail = [&](std::string why) -> std::optional<Fault> {
        error = "fault \"" + std::string(text) + "\": " + std::move(why);
        return std::nullopt;
    };
    // Only the first ':' splits, so a later ':' stays in a parameter's value and fails its number.
    const std::size_t colon = text.find(':');
    const std::string_view head = text.substr(0, colon);
    const std::string_view parameters =
        colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    const std::size_t at = head.find('@');

    const auto kind = ParseKind(head.substr(0, at));
    if (!kind) {
        return fail("unknown kind (fail, drop, garbage, hangup, staybusy, flipbit, slow)");
    }
    // The trigger starts at its defaults: any packet, first occurrence.
    Fault fault{*kind, {}};
    if (at != std::string_view::npos) {
        std::string_view trigger = head.substr(at + 1);
        if (trigger.empty()) {
            return fail("nothing after @");
        }
        // With "fail@#3" the trigger is empty once '#3' is removed. ForEachSetting then accepts
        // it, and only the occurrence is set.
        const std::size_t hash = trigger.find('#');
        if (hash != std::string_view::npos) {
            const auto occurrence = ParseNumber(trigger.substr(hash + 1));
            if (!occurrence || *occurrence == 0) {
                return fail("#N needs a number from 1");
            }
            fault.when.occurrence = *occurrence;
            trigger = trigger.substr(0, hash);
        }
        if (!ForEachSetting(trigger, [&](auto key, auto value) {
                return SetCriterion(fault.when, key, value);
            })) {
            return fail("bad trigger (packet=N, command=N, opcode=N, prefix=HEX, then #N)");
        }
    }
    // The parameters are parsed after the kind is known, since SetParameter accepts keys by kind.
    // Text without ':' has an empty list and passes.
    if (!ForEachSetting(parameters,
                        [&](auto key, auto value) { return SetParameter(fault, key, value); })) {
        return fail("bad parameter (flipbit: address=N,bit=0-7; slow: delay=MS)");
    }
    return fault;
}

} // namespace sim
