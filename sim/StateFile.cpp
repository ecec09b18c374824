/*
 * Loads and saves a board state file. Loading checks a one-line JSON header for format, version, a
 * string chip and an unsigned size, then reads the rest of the file as raw flash bytes, whose
 * count must equal that size. Saving writes a temporary file beside the target and renames it over
 * the target.
 */
#include "StateFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {
namespace {
constexpr const char* Format = "ostrum-board-sim state";
constexpr int Version = 1;
} // namespace

std::optional<SavedBoard> LoadBoardState(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string headerLine;
    std::getline(in, headerLine);
    // Parsing with exceptions off yields a discarded value instead of throwing. The value defaults
    // make a missing format or version fail the comparison.
    const auto header = nlohmann::json::parse(headerLine, nullptr, false);
    if (header.is_discarded() || !header.is_object() || header.value("format", "") != Format ||
        header.value("version", 0) != Version || !header.contains("chip") ||
        !header["chip"].is_string() || !header.contains("size") ||
        !header["size"].is_number_unsigned()) {
        error = path + ": not a board state file";
        return std::nullopt;
    }
    SavedBoard state;
    state.chip = header["chip"].get<std::string>();
    // powerOfTwoPages is optional and defaults to false.
    state.powerOfTwoPages = header.value("powerOfTwoPages", false);
    const auto size = header["size"].get<std::uint64_t>();
    // Everything after the header line is the contents; its length is found by seeking to the end.
    const auto start = in.tellg();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(start);
    state.contents.resize(static_cast<std::size_t>(end - start));
    in.read(reinterpret_cast<char*>(state.contents.data()),
            static_cast<std::streamsize>(state.contents.size()));
    // A short read or a count that differs from the header fails, and the message reports both
    // numbers.
    if (!in || state.contents.size() != size) {
        error = path + ": holds " + std::to_string(state.contents.size()) + " bytes of flash, " +
                "its header says " + std::to_string(size);
        return std::nullopt;
    }
    return state;
}

bool SaveBoardState(const std::string& path, const SavedBoard& state, std::string& error) {
    nlohmann::ordered_json header;
    header["format"] = Format;
    header["version"] = Version;
    header["chip"] = state.chip;
    header["powerOfTwoPages"] = state.powerOfTwoPages;
    // size is always taken from the contents, so a saved file passes its own load check.
    header["size"] = state.contents.size();
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << header.dump() << '\n';
        out.write(reinterpret_cast<const char*>(state.contents.data()),
                  static_cast<std::streamsize>(state.contents.size()));
        // The stream is closed before it is checked, so errors from the final flush are caught
        // too.
        out.close();
        if (!out) {
            error = temporary + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
            return false;
        }
    }
    // On failure the temporary file is removed and whatever was at path stays.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace sim
