// Fuzzes the bridge's answers during a whole configuration run (the shared run the window and
// the command line make). The virtual board's model answers every packet properly; the fuzz
// input then spoils chosen answers: cut short, padded before or after, a byte changed, dropped,
// replaced, delayed into the next exchange, or the line failing or hanging up.
//
// A run may fail in any way, but it must not crash, trip a sanitizer, or pass its verification
// unless every byte the verification compared really came from the bridge, at its place in the
// read-back, and equals the file. When no answer was falsified (only cut, padded, dropped,
// delayed or lost), a passed verification must also mean that the board's flash holds the file.
#include "ModelPool.h"
#include "Wire.h"

#include "engine/ConfigurationRun.h"
#include "sim/BoardModel.h"
#include "sim/PacketFramer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Spoil : std::uint8_t {
    Cut,        // keep only the first n bytes
    PadAfter,   // stray bytes after the answer
    PadBefore,  // stray bytes before it
    ChangeByte, // one byte changed (a falsified answer)
    Drop,       // no answer
    Replace,    // any bytes instead (a falsified answer)
    ReadError,  // the read fails
    WriteError, // one of the packet's three writes fails
    HangUp,     // the line is gone from here on
    Late,       // the answer lands after the next exchange has begun
    kCount
};

// Where an edit strikes: the n-th exchange, the n-th that reads (SPIRead), or the n-th read of
// the verification's read-back.
enum Anchor : int { kAnyExchange = 0, kReadsOnly = 1, kReadBack = 2 };
using EditKey = std::pair<int, std::uint32_t>;

struct Edit {
    Spoil spoil = Spoil::Cut;
    std::uint32_t number = 0; // Cut: length; ChangeByte: index; WriteError: piece; errors: code
    std::uint8_t value = 0;   // ChangeByte
    Bytes bytes;              // PadAfter, PadBefore, Replace
};

constexpr const char* kChips[] = {"nor-1m", "nor-16m", "dataflash-2m", "dataflash-16m"};
constexpr std::uint32_t kErrors[] = {EIO, ENXIO, EAGAIN, 1460};
constexpr std::size_t kMaxFile = 1400;

// The board behind the wire: the model, the packets framed as the virtual board frames them,
// and the spoiled answers.
class BoardWire : public fuzzwire::Wire, private sim::PacketSink {
public:
    BoardWire(sim::BoardModel& board, std::map<EditKey, Edit> edits)
        : board(board), edits(std::move(edits)) {
        delivered.fill(kNotDelivered);
    }

    std::uint32_t Open(const char*) override { return 0; }

    std::uint32_t Write(const std::uint8_t* data, std::uint32_t count) override {
        if (hungUp) {
            return EIO;
        }
        const Edit* edit = current;
        if (edit && edit->spoil == Spoil::WriteError && writesThisExchange++ == edit->number) {
            return EIO;
        }
        if (edit && edit->spoil == Spoil::HangUp) {
            hungUp = true;
            return EIO;
        }
        framer.Feed(data, count, *this);
        return 0;
    }

    std::uint32_t Read(std::uint8_t* data, std::uint32_t count, std::uint32_t& got) override {
        got = 0;
        if (hungUp) {
            return EIO;
        }
        const Edit* edit = current;
        if (edit && edit->spoil == Spoil::ReadError) {
            return edit->number;
        }
        got = static_cast<std::uint32_t>(std::min<std::size_t>(count, incoming.size() - taken));
        std::copy_n(incoming.begin() + static_cast<std::ptrdiff_t>(taken), got, data);
        taken += got;
        NoteReadBack(data, got);
        return 0;
    }

    void Purge() override {
        current = Find(kAnyExchange, exchange++);
        writesThisExchange = 0;
        readBackRequest.reset();
        incoming.swap(late);
        late.clear();
        taken = 0;
    }

    bool Falsified() const { return falsified; }

    // Every byte of [0, length) was delivered by the bridge in the read-back and equals the file.
    bool ReadBackDelivered(const Bytes& file) const {
        for (std::size_t i = 0; i < file.size(); ++i) {
            if (delivered[i] != file[i]) {
                return false;
            }
        }
        return true;
    }

private:
    const Edit* Find(Anchor anchor, std::uint32_t index) const {
        const auto found = edits.find({anchor, index});
        return found == edits.end() ? nullptr : &found->second;
    }

    void Packet(const std::uint8_t* packet) override {
        constexpr std::uint8_t kSpiRead = 2;
        FollowReadBack(packet);
        if (packet[1] == kSpiRead) {
            if (const Edit* edit = Find(kReadsOnly, reads++)) {
                current = edit;
            }
            if (readBackRequest) {
                if (const Edit* edit = Find(kReadBack, readBackReads++)) {
                    current = edit;
                }
            }
        }
        Answer(board.Packet(packet));
    }

    void BadBytes(const std::uint8_t* bytes, std::size_t length, bool startsRun) override {
        Answer(board.BadBytes(bytes, length, startsRun));
    }

    void Answer(const sim::Reply& reply) {
        answer.clear();
        if (reply.send) {
            answer.assign(reply.bytes.begin(), reply.bytes.begin() + reply.length);
        }
        const Edit* edit = current;
        if (edit && edit->spoil == Spoil::HangUp) {
            hungUp = true;
            return;
        }
        if (edit) {
            Spoiled(*edit);
        }
        if (edit && edit->spoil == Spoil::Late) {
            late.insert(late.end(), answer.begin(), answer.end());
        } else {
            incoming.insert(incoming.end(), answer.begin(), answer.end());
        }
    }

    void Spoiled(const Edit& edit) {
        switch (edit.spoil) {
        case Spoil::Cut:
            answer.resize(std::min<std::size_t>(answer.size(), edit.number));
            break;
        case Spoil::PadAfter:
            answer.insert(answer.end(), edit.bytes.begin(), edit.bytes.end());
            break;
        case Spoil::PadBefore:
            answer.insert(answer.begin(), edit.bytes.begin(), edit.bytes.end());
            break;
        case Spoil::ChangeByte:
            if (!answer.empty()) {
                answer[edit.number % answer.size()] = edit.value;
                falsified = true;
            }
            break;
        case Spoil::Drop:
            answer.clear();
            break;
        case Spoil::Replace:
            answer = edit.bytes;
            falsified = true;
            break;
        default:
            break;
        }
    }

    // The read-back: a chip-select frame that begins with the read-array opcode, then reads of
    // consecutive bytes from address 0.
    void FollowReadBack(const std::uint8_t* packet) {
        constexpr std::uint8_t kSpiRead = 2, kSpiWrite = 3, kSpiWriteByte = 7;
        constexpr std::uint8_t kSetDirection = 8, kSetLevel = 9;
        constexpr std::uint8_t kChipSelect = 2, kReadArray = 0x03;
        const std::uint8_t command = packet[1];
        const bool chipSelectPin = packet[2] == 1 && packet[3] == kChipSelect;
        if ((command == kSetLevel && chipSelectPin) ||
            (command == kSetDirection && chipSelectPin && packet[4] != 0)) {
            const bool low = command == kSetLevel && packet[4] == 0;
            frameBytes = low && !chipSelectLow ? 0 : frameBytes;
            chipSelectLow = low;
            inReadBack = inReadBack && low;
        } else if (command == kSpiWriteByte && chipSelectLow) {
            if (frameBytes++ == 0 && packet[3] == kReadArray) {
                inReadBack = true;
                readOffset = 0;
                readBackReads = 0;
                delivered.fill(kNotDelivered);
            }
        } else if (command == kSpiWrite && chipSelectLow) {
            frameBytes += packet[3];
        } else if (command == kSpiRead && chipSelectLow) {
            frameBytes += packet[3];
            if (inReadBack) {
                readBackRequest = std::make_pair(readOffset, packet[3]);
                readOffset += packet[3];
            }
        }
    }

    void NoteReadBack(const std::uint8_t* data, std::uint32_t got) {
        if (!readBackRequest) {
            return;
        }
        const auto [offset, count] = *readBackRequest;
        for (std::uint32_t i = 0; i < count && 6 + i < got && offset + i < delivered.size(); ++i) {
            delivered[offset + i] = data[6 + i];
        }
    }

    sim::BoardModel& board;
    sim::PacketFramer framer;
    std::map<EditKey, Edit> edits;
    const Edit* current = nullptr; // the edit of the exchange under way
    std::uint32_t exchange = 0;    // exchanges begun (one Purge begins each)
    std::uint32_t reads = 0;       // reads among them
    std::uint32_t readBackReads = 0;
    std::uint32_t writesThisExchange = 0;
    Bytes incoming; // what the next reads take, from `taken` on
    std::size_t taken = 0;
    Bytes late;
    Bytes answer;
    bool hungUp = false;
    bool falsified = false;

    bool chipSelectLow = false;
    std::uint32_t frameBytes = 0;
    bool inReadBack = false;
    std::uint32_t readOffset = 0;
    std::optional<std::pair<std::uint32_t, std::uint8_t>> readBackRequest;
    // The read-back as the bridge delivered it, by offset: a byte, or kNotDelivered.
    static constexpr int kNotDelivered = -1;
    std::array<int, kMaxFile> delivered;
};

std::map<EditKey, Edit> ReadEdits(FuzzedDataProvider& input) {
    std::map<EditKey, Edit> edits;
    std::uint32_t next[3] = {0, 0, 0}; // per anchor: the first index the next edit may take
    while (input.remaining_bytes() > 0) {
        const auto anchor = static_cast<Anchor>(input.ConsumeIntegralInRange<int>(0, 2));
        const std::uint32_t gap = anchor == kReadBack ? 48 : 700;
        const std::uint32_t index =
            next[anchor] + input.ConsumeIntegralInRange<std::uint32_t>(0, gap);
        next[anchor] = index + 1;
        Edit edit;
        edit.spoil = static_cast<Spoil>(
            input.ConsumeIntegralInRange<int>(0, static_cast<int>(Spoil::kCount) - 1));
        switch (edit.spoil) {
        case Spoil::Cut:
            edit.number = input.ConsumeIntegralInRange<std::uint32_t>(0, 40);
            break;
        case Spoil::ChangeByte:
            edit.number = input.ConsumeIntegral<std::uint8_t>();
            edit.value = input.ConsumeIntegral<std::uint8_t>();
            break;
        case Spoil::PadAfter:
        case Spoil::PadBefore:
        case Spoil::Replace: {
            const auto length = input.ConsumeIntegralInRange<std::size_t>(0, 40);
            edit.bytes = input.ConsumeBytes<std::uint8_t>(length);
            break;
        }
        case Spoil::ReadError:
            edit.number = input.PickValueInArray(kErrors);
            break;
        case Spoil::WriteError:
            edit.number = input.ConsumeIntegralInRange<std::uint32_t>(0, 2);
            break;
        default:
            break;
        }
        edits[{anchor, index}] = edit;
    }
    return edits;
}

// Varied bytes (zeros and 0xFF among them), or one byte throughout: zeros are what an answer
// that lost its data would seem to hold, 0xFF what an erased flash holds.
Bytes FileBytes(FuzzedDataProvider& input) {
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, kMaxFile);
    const bool uniform = input.ConsumeIntegralInRange<int>(0, 3) == 0;
    Bytes file(length, input.ConsumeIntegral<std::uint8_t>());
    std::uint32_t state = input.ConsumeIntegral<std::uint32_t>() | 1;
    for (auto& byte : file) {
        if (uniform) {
            break;
        }
        state ^= state << 13; // xorshift
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return file;
}

// One engine for the whole session: building one allocates and clears two 2 MiB buffers. Each
// run starts it as new, so that no run depends on the one before.
// The engine, with the state a run leaves behind set back to its start.
struct FuzzedEngine : spartanConfig {
    void StartAgain() {
        constexpr std::size_t kTouched = 64 * 1024; // far beyond any file and page used here
        std::fill(fileBuffer.get(), fileBuffer.get() + kTouched, 0);
        std::fill(readBuffer.get(), readBuffer.get() + kTouched, 0);
        ClosePort();
        flashId = 0;
        flashFamily = 2;
        eraseBlockCount = 0;
        pageSize = 0;
        eraseBlockSize = 0;
        fileLength = 0;
        SetFlashBusyTimeout(2); // the model's chip is never busy for long
    }
};

spartanConfig& FreshEngine() {
    static FuzzedEngine engine;
    engine.StartAgain();
    return engine;
}

const std::string& FilePath() {
    static const std::string path = "/tmp/ostrum-fuzz-engine-" + std::to_string(getpid()) + ".bin";
    return path;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "engine answers fuzzer: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    sim::BoardOptions options;
    options.chip = input.PickValueInArray(kChips);
    options.powerOfTwoPages = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    options.busyPolls = input.ConsumeIntegralInRange<int>(0, 2);
    options.keepTranscript = false;
    const Bytes file = FileBytes(input);
    // The engine writes nowhere near the end of the first 64 KiB: no need to erase more.
    sim::BoardModel& board = fuzzpool::Model(options, 0, false, 64 * 1024);
    BoardWire wire(board, ReadEdits(input));

    {
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    std::wstring path(FilePath().begin(), FilePath().end());

    fuzzwire::Attach(&wire);
    spartanConfig& engine = FreshEngine();
    const RunOutcome outcome = RunConfiguration(engine, std::string("fuzz-wire"), path);
    fuzzwire::Attach(nullptr);

    if (engine.PortIsOpen()) {
        Fail("the run left the port open");
    }
    const bool verified = outcome.failedStep == RunStep::None ||
                          outcome.failedStep == RunStep::RebootDirection ||
                          outcome.failedStep == RunStep::RebootLevel;
    if (verified && !wire.ReadBackDelivered(file)) {
        Fail("verification passed on bytes the bridge did not deliver, or that differ");
    }
    if (verified && !wire.Falsified()) {
        const Bytes flash = board.Flash().Read(0, static_cast<std::uint32_t>(file.size()));
        if (flash != file) {
            Fail("verification passed but the flash differs from the file");
        }
    }
    return 0;
}
