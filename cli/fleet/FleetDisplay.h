// What a run on several boards shows on stderr while it goes on. On a terminal: one line per
// board, redrawn in place, with other lines (notes, results) said above them. Otherwise each
// board's lines as they come (one per finished stage), named by the board. Every board's thread
// writes through it; the thread that waits for them redraws.
#pragma once

#include "output/ProgressLine.h"

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

class FleetDisplay {
public:
    FleetDisplay(std::ostream& err, ProgressStyle style, std::vector<std::string> boardNames);

    // A line about one board, said at once to stream (stderr or stdout), named by the board.
    void Say(std::ostream& stream, std::size_t board, const std::string& line);
    // A line about them all.
    void SayLine(std::ostream& stream, const std::string& line);
    // What the board's redrawn line shows next.
    void SetStatus(std::size_t board, std::string status);
    // Redraws the board lines (on a terminal); a tenth of a second apart at the most useful.
    void Refresh();
    // Leaves the last drawing on the screen; nothing is redrawn after.
    void Close();

    ProgressStyle Style() const { return style; }

private:
    void EraseBoardLines();
    void DrawBoardLines();

    std::mutex lock;
    std::ostream& err;
    ProgressStyle style;
    std::vector<std::string> names; // padded to one width
    std::vector<std::string> statuses;
    std::size_t width;
    bool drawn = false;
    bool changed = true; // since the last drawing
    bool closed = false;
};
