// Progress of the stage under way (erasing, programming, verifying, reading), on stderr.
//
// Redrawn: one line rewritten in place, at most ten times a second, with the stage, percentage,
// count, rate and time left; a finished stage leaves one closing line behind. StageLines: only
// the closing line of each stage, for logs and pipes. Silent: nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

enum class ProgressStyle { Redrawn, StageLines, Silent };

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    // A redrawn line is fitted to the terminal's width (width 0: the width of stderr's).
    ProgressLine(std::ostream& out, ProgressStyle style, std::size_t width = 0);

    // Ends the stage under way, if any, as completed, and starts counting a new one. unit is
    // "bytes" or "blocks".
    void BeginStage(const std::string& label, const std::string& unit, std::uint64_t total,
                    Clock::time_point now);
    // The same for a stage whose amount is not known (yet): it shows its time so far.
    void BeginUncountedStage(const std::string& label, Clock::time_point now);
    // The uncounted stage under way is counted from now on, its time kept.
    void Count(const std::string& unit, std::uint64_t total);
    void Update(std::uint64_t done, Clock::time_point now);
    // Prints the closing line of the stage under way, if any: its total when it completed,
    // where it stopped when it did not. (Erase stages report the start of their last block, so
    // the count alone cannot tell.)
    void EndStage(Clock::time_point now, bool completed);
    // Takes the redrawn line off the screen so that another line can be written there; the
    // next Update puts it back.
    void Hide();

    bool StageActive() const { return active; }
    bool StageCounted() const { return counted; }
    const std::string& StageLabel() const { return label; }
    std::uint64_t StageDone() const { return done; }
    std::uint64_t StageTotal() const { return total; }

    // The texts, exposed for their own tests.
    std::string LiveText(Clock::time_point now) const;
    std::string ClosingText(Clock::time_point now, bool completed) const;

private:
    std::ostream& out;
    ProgressStyle style;
    std::size_t width;
    bool active = false;
    bool counted = false;
    bool visible = false; // a redrawn line is on the screen
    bool everDrawn = false;
    std::string label;
    std::string unit;
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    Clock::time_point started;
    Clock::time_point lastDrawn;
};
