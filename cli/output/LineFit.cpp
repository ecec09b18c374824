#include "output/LineFit.h"

namespace {

// The length of the longest start of line, no longer than limit, after which separator follows,
// without its trailing spaces; 0 when there is none.
std::size_t BreakBefore(const std::string& line, std::size_t limit, const std::string& separator) {
    const std::string::size_type at = line.rfind(separator, limit);
    if (at == std::string::npos) {
        return 0;
    }
    const std::string::size_type last = line.find_last_not_of(' ', at);
    return last == std::string::npos ? 0 : last + 1;
}

} // namespace

std::string FitToWidth(const std::string& line, std::size_t width) {
    if (width == 0 || line.size() < width) {
        return line;
    }
    const std::size_t limit = width - 1;
    // Whole fields while two or more fit ("COM5  Programming"), so a board's name never stands
    // alone where words of its status would fit.
    const std::size_t fields = BreakBefore(line, limit, "  ");
    if (fields > 0 && line.substr(0, fields).find("  ") != std::string::npos) {
        return line.substr(0, fields);
    }
    if (const std::size_t words = BreakBefore(line, limit, " "); words > 0) {
        return line.substr(0, words);
    }
    return line.substr(0, limit);
}
