// What the engine tests share: an engine that records its notifications, the virtual board's
// transcript read back as exchanges, a scripted bridge for answers the board never gives,
// temporary files, and the packets the bridge should receive, built by hand.
#pragma once

#include "engine/spartanConfig.h"
#include "sim/VirtualBoard.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

using Bytes = std::vector<std::uint8_t>;

// One notification, with the number of exchanges made before it.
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
};

// Drops the repeats of a (SetProgress(v), ProcessEvents) pair: how many status reads a wait
// takes is the chip's business.
std::vector<Note> CollapsePolls(const std::vector<Note>& notes);

// A packet and its response as the virtual board saw them.
struct Exchange {
    std::uint64_t seq = 0;
    Bytes packet;
    std::optional<Bytes> response;  // absent when the board did not answer
};
// A chip-select frame as the board decoded it.
struct FlashFrame {
    int opcode = -1;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};
struct Traffic {
    std::vector<Exchange> exchanges;
    std::vector<FlashFrame> frames;
    std::vector<int> Opcodes() const;
    std::vector<FlashFrame> FramesWithOpcode(int opcode) const;
};
Traffic ReadTranscript(const sim::VirtualBoard& board);

// Faults of the virtual board, by the packet that triggers them.
sim::Fault AtPacket(sim::FaultKind kind, std::uint64_t packet);
sim::Fault AtCommand(sim::FaultKind kind, int commandCode, std::uint64_t occurrence = 1);
sim::Fault AtOpcode(sim::FaultKind kind, int flashOpcode, std::uint64_t occurrence = 1);

// A board option set with the fast timing the suite uses.
sim::BoardOptions FastBoard(const std::string& chip);

// Deterministic file contents.
Bytes Pattern(std::size_t size, std::uint32_t seed);

// A directory of its own under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path Write(const std::string& name, const Bytes& contents) const;
    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};

// Loads these bytes into the engine through a file, as a run does.
void LoadBytes(spartanConfig& engine, const Bytes& contents);

// A bridge that answers each 70-byte packet as the test says, for answers the virtual board
// never gives. The default answer is that of a bridge where everything succeeds.
class ScriptedBridge {
public:
    using Answer = std::function<Bytes(const Bytes& packet, std::size_t index)>;
    explicit ScriptedBridge(Answer answer = DefaultAnswer);
    ~ScriptedBridge();
    ScriptedBridge(const ScriptedBridge&) = delete;
    ScriptedBridge& operator=(const ScriptedBridge&) = delete;

    const std::string& DevicePath() const { return devicePath; }
    std::vector<Bytes> Packets() const;
    static Bytes DefaultAnswer(const Bytes& packet, std::size_t index);

private:
    void Serve();

    Answer answer;
    int master = -1;
    std::string devicePath;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<Bytes> packets;
    std::thread thread;
};

// The command packets of the bridge protocol, written out byte by byte.
namespace packet {
Bytes Command(std::uint8_t code, std::uint8_t port, std::uint8_t first = 0,
              std::uint8_t second = 0);
Bytes OpenSpi();
Bytes Direction(std::uint8_t port, std::uint8_t pin, std::uint8_t direction);
Bytes Level(std::uint8_t port, std::uint8_t pin, std::uint8_t level);
Bytes WriteByte(std::uint8_t port, std::uint8_t byte);
Bytes Write(std::uint8_t port, const Bytes& data);
Bytes Read(std::uint8_t port, std::uint8_t count);
}  // namespace packet

std::string Hex(const Bytes& bytes);

}  // namespace enginetest
