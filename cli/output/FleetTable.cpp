/*
 * Lays out one row per board, under a header, from each board's JSON summary, as a text table.
 * Missing strings become "-" or empty text, and the chip falls back to its identity bytes. Each
 * column is as wide as its longest cell, with two spaces between columns. The TIME column is
 * right-aligned, the last column is not padded, and trailing spaces are trimmed from every line.
 */
#include "output/FleetTable.h"

#include "ports/PortDiscovery.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr std::size_t kColumns = 6;
using Row = std::array<std::string, kColumns>;

// Any non-string value, null included, gives the fallback.
std::string TextOr(const nlohmann::json& value, const std::string& otherwise) {
    return value.is_string() ? value.get<std::string>() : otherwise;
}

// A chip with no name is shown by its identity, as "unknown <identity>"; no chip at all shows "-".
std::string ChipText(const nlohmann::json& chip) {
    if (chip.is_null()) {
        return "-";
    }
    return TextOr(chip["name"], "unknown " + chip["identity"].get<std::string>());
}

Row RowOf(const nlohmann::json& summary) {
    char seconds[32];
    // One decimal place, so 12.34 seconds reads "12.3 s".
    std::snprintf(seconds, sizeof seconds, "%.1f s", summary["seconds"].get<double>());
    const std::string port = TextOr(summary["port"], "");
    // With no device, the port name stands in its place for the display name.
    const std::string device = TextOr(summary["device"], port);
    return {PortDisplayName(port, device),
            TextOr(summary["serial"], "-"),
            ChipText(summary["chip"]),
            summary["result"].get<std::string>(),
            seconds,
            TextOr(summary["message"], "")};
}

} // namespace

std::string FleetTableText(const std::vector<nlohmann::json>& summaries) {
    std::vector<Row> rows{{"PORT", "SERIAL", "CHIP", "RESULT", "TIME", "REASON"}};
    for (const nlohmann::json& summary : summaries) {
        rows.push_back(RowOf(summary));
    }
    // Widths start at zero and grow to the longest cell in each column, header included.
    std::array<std::size_t, kColumns> widths{};
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < kColumns; ++column) {
            std::string cell = row[column];
            if (column == 4) {
                // Pads on the left: in a 6-wide column, "3.0 s" becomes " 3.0 s".
                cell.insert(0, widths[column] - cell.size(), ' '); // times line up on the right
            } else if (column + 1 < kColumns) {
                // The last column is left unpadded, so a long reason adds no trailing spaces to
                // shorter rows.
                cell.resize(widths[column], ' ');
            }
            line += cell + (column + 1 < kColumns ? "  " : "");
        }
        // Drops the spaces left when the last cells are empty, such as a board with no reason.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    return text;
}
