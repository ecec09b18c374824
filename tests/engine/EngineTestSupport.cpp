#include "EngineTestSupport.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace enginetest {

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
    notes.push_back({Note::Log, 0, message, ExchangeCount()});
}
void RecordingEngine::SetProgress(std::int32_t position) {
    notes.push_back({Note::Progress, position, {}, ExchangeCount()});
}
void RecordingEngine::SetProgressRange(std::int32_t range) {
    notes.push_back({Note::Range, range, {}, ExchangeCount()});
}
void RecordingEngine::ProcessEvents() {
    notes.push_back({Note::Events, 0, {}, ExchangeCount()});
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

std::vector<Note> CollapsePolls(const std::vector<Note>& notes) {
    std::vector<Note> out;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const bool pair = i + 1 < notes.size() && notes[i].kind == Note::Progress &&
                          notes[i + 1].kind == Note::Events;
        if (pair && out.size() >= 2 && out[out.size() - 2] == notes[i] &&
            out.back().kind == Note::Events) {
            ++i;  // the same pair again
            continue;
        }
        out.push_back(notes[i]);
    }
    return out;
}

std::vector<int> Traffic::Opcodes() const {
    std::vector<int> opcodes;
    for (const FlashFrame& frame : frames) {
        opcodes.push_back(frame.opcode);
    }
    return opcodes;
}

std::vector<FlashFrame> Traffic::FramesWithOpcode(int opcode) const {
    std::vector<FlashFrame> out;
    for (const FlashFrame& frame : frames) {
        if (frame.opcode == opcode) {
            out.push_back(frame);
        }
    }
    return out;
}

namespace {

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

Traffic ReadTranscript(const sim::VirtualBoard& board) {
    Traffic traffic;
    for (const std::string& line : board.Transcript()) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        const std::string type = entry.value("type", "");
        if (type == "packet") {
            traffic.exchanges.push_back(
                {entry.value("seq", std::uint64_t{0}), FromHex(entry.value("bytes", "")), {}});
        } else if (type == "response") {
            const std::uint64_t seq = entry.value("seq", std::uint64_t{0});
            for (auto it = traffic.exchanges.rbegin(); it != traffic.exchanges.rend(); ++it) {
                if (it->seq == seq) {
                    it->response = FromHex(entry.value("bytes", ""));
                    break;
                }
            }
        } else if (type == "flash") {
            traffic.frames.push_back({entry.value("opcode", -1),
                                      entry.value("address", std::uint32_t{0}),
                                      entry.value("length", std::uint32_t{0})});
        }
    }
    return traffic;
}

sim::Fault AtPacket(sim::FaultKind kind, std::uint64_t packet) {
    sim::Fault fault{};
    fault.kind = kind;
    fault.when.packet = packet;
    return fault;
}

sim::Fault AtCommand(sim::FaultKind kind, int commandCode, std::uint64_t occurrence) {
    sim::Fault fault{};
    fault.kind = kind;
    fault.when.commandCode = commandCode;
    fault.when.occurrence = occurrence;
    return fault;
}

sim::Fault AtOpcode(sim::FaultKind kind, int flashOpcode, std::uint64_t occurrence) {
    sim::Fault fault{};
    fault.kind = kind;
    fault.when.flashOpcode = flashOpcode;
    fault.when.occurrence = occurrence;
    return fault;
}

sim::BoardOptions FastBoard(const std::string& chip) {
    sim::BoardOptions options;
    options.chip = chip;
    options.timing = sim::Timing::Fast;
    options.busyPolls = 1;
    if (chip.rfind("dataflash", 0) == 0) {
        options.powerOfTwoPages = true;
    }
    return options;
}

Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x >> 7);
    }
    return bytes;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "engine-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, const Bytes& contents) const {
    const std::filesystem::path file = path / std::filesystem::u8path(name);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

void LoadBytes(spartanConfig& engine, const Bytes& contents) {
    TempDir dir;
    const std::filesystem::path file = dir.Write("image.bin", contents);
    if (engine.LoadFile(file.wstring().c_str()) != 0) {
        throw std::runtime_error("LoadFile failed");
    }
}

ScriptedBridge::ScriptedBridge(Answer answerFunction) : answer(std::move(answerFunction)) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    devicePath = ptsname(master);
    thread = std::thread([this] { Serve(); });
}

ScriptedBridge::~ScriptedBridge() {
    stopping = true;
    thread.join();
    close(master);
}

std::vector<Bytes> ScriptedBridge::Packets() const {
    std::lock_guard lock(mutex);
    return packets;
}

Bytes ScriptedBridge::DefaultAnswer(const Bytes& packet, std::size_t) {
    if (packet[1] == 2) {  // a read: data response with zero bytes
        Bytes response(6 + packet[3], 0);
        response[0] = 0x7E;
        response[1] = 1;
        return response;
    }
    return {0x7E, 0, 0, 0, 0};
}

void ScriptedBridge::Serve() {
    Bytes pending;
    while (!stopping) {
        pollfd fd{master, POLLIN, 0};
        const int ready = poll(&fd, 1, 20);
        if (ready <= 0) {
            continue;
        }
        if (!(fd.revents & POLLIN)) {  // nobody has the other side open yet
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        std::uint8_t buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        while (pending.size() >= 70) {
            const Bytes packet(pending.begin(), pending.begin() + 70);
            pending.erase(pending.begin(), pending.begin() + 70);
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex);
                index = packets.size();
                packets.push_back(packet);
            }
            const Bytes response = answer(packet, index);
            if (!response.empty() && write(master, response.data(), response.size()) < 0) {
                return;
            }
        }
    }
}

namespace packet {

Bytes Command(std::uint8_t code, std::uint8_t port, std::uint8_t first, std::uint8_t second) {
    Bytes bytes(70, 0);
    bytes[0] = 0x7E;
    bytes[1] = code;
    bytes[2] = port;
    bytes[3] = first;
    bytes[4] = second;
    return bytes;
}
Bytes OpenSpi() {
    return Command(0, 1, 2);
}
Bytes Direction(std::uint8_t port, std::uint8_t pin, std::uint8_t direction) {
    return Command(8, port, pin, direction);
}
Bytes Level(std::uint8_t port, std::uint8_t pin, std::uint8_t level) {
    return Command(9, port, pin, level);
}
Bytes WriteByte(std::uint8_t port, std::uint8_t byte) {
    return Command(7, port, byte);
}
Bytes Write(std::uint8_t port, const Bytes& data) {
    Bytes bytes = Command(3, port, static_cast<std::uint8_t>(data.size()));
    std::copy(data.begin(), data.end(), bytes.begin() + 6);
    return bytes;
}
Bytes Read(std::uint8_t port, std::uint8_t count) {
    return Command(2, port, count);
}

}  // namespace packet

std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace enginetest
