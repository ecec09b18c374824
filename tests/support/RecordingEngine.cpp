/*
 * RecordingEngine overrides the engine's four notification hooks and appends each call as a Note
 * stamped with Exchanges(). Describe turns notes into text for failure messages, and PrintTo lets
 * gtest print them the same way. The *Note factories build expected notes with afterExchange 0,
 * which operator== ignores, so expectations match whatever exchange count was recorded.
 */
#include "RecordingEngine.h"

#include "Scratch.h"

#include <stdexcept>

namespace testsupport {

std::string Describe(const Note& note) {
    switch (note.kind) {
    case Note::Log:
        return "AddLog(" + std::string(note.text.begin(), note.text.end()) + ")";
    case Note::Range:
        return "SetProgressRange(" + std::to_string(note.value) + ")";
    case Note::Progress:
        return "SetProgress(" + std::to_string(note.value) + ")";
    case Note::Events:
        return "ProcessEvents()";
    }
    // Reached only for a kind outside the enum.
    return "?";
}

std::string Describe(const std::vector<Note>& notes) {
    std::string text;
    for (const Note& note : notes) {
        text += Describe(note) + "\n";
    }
    return text;
}

void PrintTo(const Note& note, std::ostream* out) {
    *out << Describe(note);
}

Note LogNote(const std::wstring& text) {
    return {Note::Log, 0, text, 0};
}
Note RangeNote(std::int32_t range) {
    return {Note::Range, range, {}, 0};
}
Note ProgressNote(std::int32_t position) {
    return {Note::Progress, position, {}, 0};
}
Note EventsNote() {
    return {Note::Events, 0, {}, 0};
}

void RecordingEngine::AddLog(const std::wstring& message) {
    notes.push_back({Note::Log, 0, message, Exchanges()});
}
void RecordingEngine::SetProgress(std::int32_t position) {
    notes.push_back({Note::Progress, position, {}, Exchanges()});
}
void RecordingEngine::SetProgressRange(std::int32_t range) {
    notes.push_back({Note::Range, range, {}, Exchanges()});
}
void RecordingEngine::ProcessEvents() {
    notes.push_back({Note::Events, 0, {}, Exchanges()});
}

std::vector<std::wstring> RecordingEngine::Logs() const {
    std::vector<std::wstring> logs;
    for (const Note& note : notes) {
        if (note.kind == Note::Log) {
            logs.push_back(note.text);
        }
    }
    return logs;
}

// A Progress followed by Events is dropped when the last two kept notes are the same pair. P5 E P5
// E P6 E becomes P5 E P6 E. P5 E P6 E P5 E keeps all six, since only back-to-back repeats
// collapse. A Progress without a following Events is always kept.
std::vector<Note> CollapsePolls(const std::vector<Note>& notes) {
    std::vector<Note> out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const bool pair = i + 1 < notes.size() && notes[i].kind == Note::Progress &&
                          notes[i + 1].kind == Note::Events;
        if (pair && out.size() >= 2 && out[out.size() - 2] == notes[i] &&
            out.back().kind == Note::Events) {
            // Skips the Events half of the dropped pair as well.
            ++i; // the same pair again
            continue;
        }
        out.push_back(notes[i]);
    }
    return out;
}

// The scratch folder is deleted when this returns, after LoadFile has read the file. Any nonzero
// result from LoadFile becomes an exception.
void LoadBytes(spartanConfig& engine, const Bytes& contents) {
    Scratch scratch;
    if (engine.LoadFile(scratch.Write("image.bin", contents).wstring().c_str()) != 0) {
        throw std::runtime_error("LoadFile failed");
    }
}

} // namespace testsupport
