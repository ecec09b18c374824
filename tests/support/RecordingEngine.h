// An engine that keeps what it reports, as the window's log box and gauge would show it: each
// notification, with the number of exchanges made before it.
#pragma once

#include "engine/spartanConfig.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

struct Note {
    enum Kind { Log, Range, Progress, Events };
    Kind kind;
    std::int32_t value = 0;
    std::wstring text;
    std::uint64_t afterExchange = 0;
    bool operator==(const Note& other) const {
        return kind == other.kind && value == other.value && text == other.text;
    }
};
std::string Describe(const Note& note);
std::string Describe(const std::vector<Note>& notes);
void PrintTo(const Note& note, std::ostream* out);

Note LogNote(const std::wstring& text);
Note RangeNote(std::int32_t range);
Note ProgressNote(std::int32_t position);
Note EventsNote();

class RecordingEngine : public spartanConfig {
public:
    void AddLog(const std::wstring& message) override;
    void SetProgress(std::int32_t position) override;
    void SetProgressRange(std::int32_t range) override;
    void ProcessEvents() override;

    std::vector<Note> notes;
    std::vector<std::wstring> Logs() const;

    // The notes count exchanges from here on (a test that cleared the board's transcript after
    // some exchanges); Exchanges() gives those made since.
    void CountExchangesFromHere() { exchangeBase = ExchangeCount(); }
    std::uint64_t Exchanges() const { return ExchangeCount() - exchangeBase; }

    // The Parts' fields that their edge cases set up, and what LoadFile leaves in them.
    using spartanConfig::fileBuffer;
    using spartanConfig::fileLength;
    using spartanConfig::flashFamily;
    using spartanConfig::flashId;

private:
    std::uint64_t exchangeBase = 0;
};

// Drops the repeats of a (SetProgress(v), ProcessEvents) pair: how many status reads a wait
// takes is the chip's business.
std::vector<Note> CollapsePolls(const std::vector<Note>& notes);

// Loads these bytes into the engine through a file, as a run does.
void LoadBytes(spartanConfig& engine, const Bytes& contents);

} // namespace testsupport
