/*
 * Draws and closes the progress line of one stage at a time. BeginStage or BeginUncountedStage
 * opens a stage, first closing any previous one as completed. Update records the amount done and,
 * in the Redrawn style only, rewrites the line at most once per kRedrawInterval. EndStage prints
 * the closing line. Update and EndStage do nothing unless a stage is active, and Hide clears the
 * line so other output can take its place.
 */
#include "output/ProgressLine.h"

#include "output/Formatting.h"
#include "output/LineFit.h"
#include "output/TerminalWidth.h"

#include <algorithm>
#include <cstdio>

namespace {

// Carriage return, then the ANSI sequence that erases to the end of the line, so each redraw
// starts at column 0 on a blank line.
constexpr const char* kEraseLine = "\r\033[K";

double SecondsBetween(ProgressLine::Clock::time_point from, ProgressLine::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string RateUnit(const std::string& unit) {
    return unit == "bytes" ? "B" : unit;
}

} // namespace

// Only Redrawn fits lines to a width. The other styles store 0, which FitToWidth reads as no
// limit, and a width of 0 passed in means the terminal's own.
ProgressLine::ProgressLine(std::ostream& out, ProgressStyle style, std::size_t width)
    : out(out), style(style), width(style != ProgressStyle::Redrawn ? 0
                                    : width > 0                     ? width
                                                                    : TerminalWidth()) {}

void ProgressLine::BeginStage(const std::string& newLabel, const std::string& newUnit,
                              std::uint64_t newTotal, Clock::time_point now) {
    EndStage(now, true);
    active = true;
    counted = true;
    label = newLabel;
    unit = newUnit;
    total = newTotal;
    done = 0;
    started = now;
}

void ProgressLine::BeginUncountedStage(const std::string& newLabel, Clock::time_point now) {
    BeginStage(newLabel, "", 0, now);
    // counted is cleared after BeginStage has set it. The Update then draws the "so far" line at
    // once, unless a redraw happened within the interval.
    counted = false;
    Update(0, now);
}

// started is left unchanged, so the elapsed time and the rate include the uncounted part of the
// stage.
void ProgressLine::Count(const std::string& newUnit, std::uint64_t newTotal) {
    counted = true;
    unit = newUnit;
    total = newTotal;
    done = 0;
}

void ProgressLine::Update(std::uint64_t newDone, Clock::time_point now) {
    if (!active) {
        return;
    }
    // A read in whole pieces reports up to the end of its last piece: never more than the total.
    done = total > 0 ? std::min(newDone, total) : newDone;
    if (style != ProgressStyle::Redrawn) {
        return;
    }
    // The first draw, and the first after Hide, happen at once; later ones wait kRedrawInterval
    // after the previous one.
    if (everDrawn && now - lastDrawn < kRedrawInterval) {
        return;
    }
    out << kEraseLine << FitToWidth(LiveText(now), width) << std::flush;
    visible = true;
    everDrawn = true;
    lastDrawn = now;
}

void ProgressLine::EndStage(Clock::time_point now, bool completed) {
    if (!active) {
        return;
    }
    active = false;
    // Silent prints nothing. StageLines never drew a live line, so it gets only the closing line.
    if (style == ProgressStyle::Silent) {
        return;
    }
    if (visible) {
        out << kEraseLine;
        visible = false;
    }
    out << ClosingText(now, completed) << '\n' << std::flush;
}

void ProgressLine::Hide() {
    if (visible) {
        out << kEraseLine << std::flush;
        visible = false;
        // Redraw at the next Update, whatever the interval.
        everDrawn = false;
    }
}

std::string ProgressLine::LiveText(Clock::time_point now) const {
    const double elapsed = SecondsBetween(started, now);
    if (!counted) {
        return label + "  " + FormatClock(elapsed) + " so far";
    }
    const std::uint64_t shown = std::min(done, total);
    // The percentage truncates: 12,000 of 70,000 gives 17. A total of 0 shows 100.
    const int percent = total == 0 ? 100 : static_cast<int>(shown * 100 / total);
    std::string text = label;
    char number[16];
    std::snprintf(number, sizeof number, " %3d%%  ", percent);
    text += number;
    text += FormatCount(shown) + "/" + FormatCount(total) + " " + unit;
    // For example, 12,000 bytes after 2 s is 6,000 B/s, shown as "5.9 KiB/s". The remaining 58,000
    // bytes take 9.67 s, shown as "0:10 left".
    if (shown > 0 && elapsed > 0) {
        const double rate = static_cast<double>(shown) / elapsed;
        text += "  " + FormatRate(rate, RateUnit(unit));
        text += "  " + FormatClock(static_cast<double>(total - shown) / rate) + " left";
    } else {
        text += "  --  -:-- left";
    }
    return text;
}

std::string ProgressLine::ClosingText(Clock::time_point now, bool completed) const {
    const double elapsed = SecondsBetween(started, now);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
    if (!counted) {
        return label + (completed ? ": done in " : ": stopped after ") + seconds;
    }
    if (!completed) {
        return label + ": stopped at " + FormatCount(done) + " of " + FormatCount(total) + " " +
               unit + " after " + seconds;
    }
    // A completed stage reports its total, not the last count Update kept.
    std::string text = label + ": " + FormatCount(total) + " " + unit + " in " + seconds;
    if (elapsed > 0 && total > 0) {
        text += " (" + FormatRate(static_cast<double>(total) / elapsed, RateUnit(unit)) + ")";
    }
    return text;
}
