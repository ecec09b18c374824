// The progress line: what it says, and how often it redraws.
#include "output/ProgressLine.h"
#include "output/LineFit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ProgressLine::Clock;

int Redraws(const std::string& text) {
    int count = 0;
    for (std::size_t at = text.find("\r\033[K"); at != std::string::npos;
         at = text.find("\r\033[K", at + 1)) {
        ++count;
    }
    return count;
}

// The expected fields follow from 1,024,000 of 2,048,000 bytes in 2 s: 512,000 B/s is 500.0 KiB/s,
// and the other 1,024,000 bytes at that rate take 2 s, hence "0:02 left".
TEST(ProgressLine, LiveTextHasStagePercentCountRateAndTimeLeft) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::Redrawn);
    const Clock::time_point start{};
    line.BeginStage("Programming", "bytes", 2048000, start);
    line.Update(1024000, start + 2s);
    EXPECT_EQ(line.LiveText(start + 2s),
              "Programming  50%  1,024,000/2,048,000 bytes  500.0 KiB/s  0:02 left");
    // The count is held at the 2,048,000 range, and the rate is figured from that held count. The
    // shown 500.0 KiB/s is 2,048,000 over 4 s, not 4,096,000 over 4 s.
    line.Update(4096000, start + 4s); // a last whole page may pass the range
    EXPECT_EQ(line.LiveText(start + 4s),
              "Programming 100%  2,048,000/2,048,000 bytes  500.0 KiB/s  0:00 left");
}

// A line wider than the terminal loses its last fields whole, else its last words: never a
// word cut in two ("0:02 lef"), and never the full width, where the cursor would wrap.
TEST(ProgressLine, FitsTheTerminalAtFieldsThenWords) {
    const std::string live = "Programming  50%  1,024,000/2,048,000 bytes  500.0 KiB/s  0:02 left";
    const std::string board = "COM5 (/dev/ttyACM4)  program failed in 1.2 s: the board hung up";
    // Width 0 means no limit. Fields are split at double spaces, so "1,024,000/2,048,000 bytes"
    // drops as one. The width itself is never filled: at width 16, "Programming  50%" is exactly
    // 16 and so loses its second field. A single word wider than the limit is cut to one less than
    // the width.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases{
        {live, 0, live},
        {live, live.size() + 1, live},
        {live, live.size(), "Programming  50%  1,024,000/2,048,000 bytes  500.0 KiB/s"},
        {live, 60, "Programming  50%  1,024,000/2,048,000 bytes  500.0 KiB/s"},
        {live, 44, "Programming  50%  1,024,000/2,048,000 bytes"},
        {live, 30, "Programming  50%"},
        {live, 16, "Programming"},
        {board, 50, "COM5 (/dev/ttyACM4)  program failed in 1.2 s: the"},
        {board, 20, "COM5 (/dev/ttyACM4)"},
        {"Programming", 6, "Progr"},
    };
    // The width and the source line are streamed into the failure message so that a failing case
    // can be told apart from the others.
    for (const auto& [line, width, fitted] : cases) {
        EXPECT_EQ(FitToWidth(line, width), fitted) << width << ": " << line;
    }
}

// The whole output is one redraw, so a counted BeginStage draws nothing until the first Update. At
// 40 columns the 43-character count field cannot fit, which leaves the first two fields.
TEST(ProgressLine, RedrawnLineFitsANarrowTerminal) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::Redrawn, 40);
    const Clock::time_point start{};
    line.BeginStage("Programming", "bytes", 2048000, start);
    line.Update(1024000, start + 2s);
    EXPECT_EQ(out.str(), "\r\033[KProgramming  50%");
}

// A stage the engine gives no range (the 1-Mbit chip's erase and read-back) shows its time, and
// takes a count when a range comes after all.
TEST(ProgressLine, AnUncountedStageShowsItsTime) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::Redrawn, 80);
    const Clock::time_point start{};
    // Unlike a counted stage, an uncounted one draws its line at once when it begins.
    line.BeginUncountedStage("Erasing", start);
    EXPECT_EQ(out.str(), "\r\033[KErasing  0:00 so far");
    EXPECT_EQ(line.LiveText(start + 3s), "Erasing  0:03 so far");
    EXPECT_EQ(line.ClosingText(start + 3s, true), "Erasing: done in 3.0 s");
    EXPECT_EQ(line.ClosingText(start + 3s, false), "Erasing: stopped after 3.0 s");
    line.Count("bytes", 100);
    line.Update(50, start + 2s);
    // Once Count supplies a range, a successful close reports the whole range. Its time runs from
    // the stage's start, not from when the range arrived: 100 bytes over 4 s is 25.0 B/s.
    EXPECT_EQ(line.ClosingText(start + 4s, true), "Erasing: 100 bytes in 4.0 s (25.0 B/s)");
}

TEST(ProgressLine, ClosingTextSaysHowTheStageEnded) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::StageLines);
    const Clock::time_point start{};
    line.BeginStage("Erasing", "blocks", 30, start);
    line.Update(12, start + 1s);
    // A success reports the full 30 blocks even though the last Update said 12: 30 over 3 s is
    // 10.0 blocks/s. A stop reports the last count instead.
    EXPECT_EQ(line.ClosingText(start + 3s, true), "Erasing: 30 blocks in 3.0 s (10.0 blocks/s)");
    EXPECT_EQ(line.ClosingText(start + 3s, false),
              "Erasing: stopped at 12 of 30 blocks after 3.0 s");
    line.Update(40, start + 2s); // the end of a last whole piece, past the range
    EXPECT_EQ(line.ClosingText(start + 3s, false),
              "Erasing: stopped at 30 of 30 blocks after 3.0 s");
}

TEST(ProgressLine, RedrawsAtMostTenTimesASecond) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::Redrawn);
    const Clock::time_point start{};
    line.BeginStage("Verifying", "bytes", 1000, start);
    // Redraws need 100 ms since the last one. The update at 0 draws, 30 and 99 are skipped, 100
    // draws, 150 and 199 are skipped, and 200 and 450 draw.
    for (auto at : {0ms, 30ms, 99ms, 100ms, 150ms, 199ms, 200ms, 450ms}) {
        line.Update(static_cast<std::uint64_t>(at.count()), start + at);
    }
    EXPECT_EQ(Redraws(out.str()), 4); // at 0, 100, 200 and 450 ms
}

TEST(ProgressLine, HiddenLineReturnsAtTheNextUpdate) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::Redrawn);
    const Clock::time_point start{};
    line.BeginStage("Reading", "bytes", 100, start);
    line.Update(10, start);
    line.Hide();
    out << "a log line\n";
    // Only 10 ms have passed, under the 100 ms spacing, yet the line comes back because Hide
    // cleared it.
    line.Update(20, start + 10ms);
    const std::string text = out.str();
    EXPECT_NE(text.find("a log line\n\r\033[KReading  20%"), std::string::npos) << text;
}

TEST(ProgressLine, StageLinesStyleWritesOnlyClosingLines) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::StageLines);
    const Clock::time_point start{};
    line.BeginStage("Erasing", "bytes", 65535, start);
    line.Update(0, start + 1s);
    // Beginning the next stage closes the previous one as a success at that moment: 65,535 bytes
    // over 2 s is 32,767.5 B/s, shown as 32.0 KiB/s. Below 1 KiB/s the rate stays in B/s, as with
    // 512 bytes over 2 s.
    line.BeginStage("Programming", "bytes", 512, start + 2s);
    line.Update(512, start + 3s);
    line.EndStage(start + 4s, true);
    EXPECT_EQ(out.str(), "Erasing: 65,535 bytes in 2.0 s (32.0 KiB/s)\n"
                         "Programming: 512 bytes in 2.0 s (256.0 B/s)\n");
}

TEST(ProgressLine, SilentStyleWritesNothing) {
    std::ostringstream out;
    ProgressLine line(out, ProgressStyle::Silent);
    line.BeginStage("Programming", "bytes", 10, Clock::time_point{});
    line.Update(5, Clock::time_point{});
    line.EndStage(Clock::time_point{} + 1s, false);
    EXPECT_EQ(out.str(), "");
}

} // namespace
