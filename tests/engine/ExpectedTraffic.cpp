#include "ExpectedTraffic.h"

namespace enginetest {

const std::vector<ChipCase>& AllChips() {
    static const std::vector<ChipCase> chips = {
        {"nor-1m", 1, 0x114020, 256, 0, 0},
        {"dataflash-2m", 2, 0x231F, 256, 30, 2048},
        {"dataflash-16m", 2, 0x261F, 512, 15, 4096},
        {"nor-16m", 3, 0x152020, 256, 0, 0},
    };
    return chips;
}

namespace {

Bytes AddressBytes(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address)};
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

}  // namespace

ExpectedTraffic& ExpectedTraffic::Packet(const Bytes& bytes) {
    Step step;
    step.kind = Step::Packet;
    step.packet = bytes;
    steps.push_back(step);
    return *this;
}

ExpectedTraffic& ExpectedTraffic::Notify(const Note& note) {
    Step step;
    step.kind = Step::Notify;
    step.note = note;
    steps.push_back(step);
    return *this;
}

ExpectedTraffic& ExpectedTraffic::Deselect() {
    return Packet(packet::Direction(port, 2, 0)).Packet(packet::Level(port, 2, 1));
}

ExpectedTraffic& ExpectedTraffic::Reselect() {
    return Deselect().Packet(packet::Direction(port, 2, 0)).Packet(packet::Level(port, 2, 0));
}

ExpectedTraffic& ExpectedTraffic::WriteByte(std::uint8_t byte) {
    return Packet(packet::WriteByte(port, byte));
}

ExpectedTraffic& ExpectedTraffic::Write(const Bytes& data) {
    return Packet(packet::Write(port, data));
}

ExpectedTraffic& ExpectedTraffic::Read(std::uint8_t count) {
    return Packet(packet::Read(port, count));
}

ExpectedTraffic& ExpectedTraffic::Poll(std::uint8_t opcode, std::uint8_t readyMask,
                                       std::uint8_t readyValue,
                                       std::optional<std::int32_t> progress) {
    Step step;
    step.kind = Step::Poll;
    step.opcode = opcode;
    step.readyMask = readyMask;
    step.readyValue = readyValue;
    step.progress = progress;
    steps.push_back(step);
    return *this;
}

ExpectedTraffic& ExpectedTraffic::NorWriteEnable() {
    return Reselect().WriteByte(0x06).Deselect();
}

ExpectedTraffic& ExpectedTraffic::NorPages(int family, const Bytes& buffer, std::uint32_t length) {
    Notify(RangeNote(static_cast<std::int32_t>(length)));
    for (std::uint32_t address = 0; address < length; address += 256) {
        NorWriteEnable().Reselect().WriteByte(0x02);
        if (family == 3) {
            for (std::uint8_t byte : AddressBytes(address)) {
                Write({byte});
            }
        } else {
            Write(AddressBytes(address));
        }
        for (std::uint32_t piece = 0; piece < 256; piece += 64) {
            Write(Slice(buffer, address + piece, 64));
        }
        Deselect().Poll(0x05, 0x01, 0x00, static_cast<std::int32_t>(address + 256));
    }
    return *this;
}

ExpectedTraffic& ExpectedTraffic::DataFlash(const ChipCase& chip, const Bytes& buffer,
                                            std::uint32_t length) {
    // Page size check: already power-of-two pages.
    Reselect().WriteByte(0xD7).Read(1).Deselect();
    Notify(RangeNote(chip.eraseBlocks)).Notify(LogNote(L"Erasing onboard flash..."));
    for (int block = 0; block < chip.eraseBlocks; ++block) {
        Notify(ProgressNote(block)).Notify(EventsNote());
        Reselect().WriteByte(0x50);
        for (std::uint8_t byte : AddressBytes(static_cast<std::uint32_t>(block * chip.blockSize))) {
            WriteByte(byte);
        }
        Deselect().Poll(0xD7, 0x80, 0x80);
    }
    Notify(LogNote(L"Programming onboard flash..."))
        .Notify(RangeNote(static_cast<std::int32_t>(length)))
        .Notify(ProgressNote(0));
    const auto page = static_cast<std::uint32_t>(chip.pageSize);
    for (std::uint32_t offset = 0; offset < length; offset += page) {
        Reselect().WriteByte(0x84).Write({0, 0, 0});
        for (std::uint32_t piece = 0; piece < page; piece += 64) {
            Write(Slice(buffer, offset + piece, 64));
        }
        Deselect().Reselect().WriteByte(0x83);
        for (std::uint8_t byte : AddressBytes(offset)) {
            WriteByte(byte);
        }
        Deselect().Poll(0xD7, 0x80, 0x80, static_cast<std::int32_t>(offset + page));
    }
    return *this;
}

ExpectedTraffic& ExpectedTraffic::ReleaseBus() {
    for (std::uint8_t pin : {2, 0, 1, 3}) {
        Packet(packet::Direction(port, pin, 1));
    }
    return *this;
}

ExpectedTraffic& ExpectedTraffic::ConfigureBoard(const ChipCase& chip, const Bytes& buffer,
                                                 std::uint32_t length) {
    Packet(packet::Direction(port, 4, 0)).Packet(packet::Level(port, 4, 0));
    Packet(packet::OpenSpi());
    Reselect().WriteByte(0x9F).Read(3).Deselect();
    switch (chip.family) {
    case 1:
        NorWriteEnable();
        for (std::uint32_t sector : {0u, 65536u}) {
            NorWriteEnable().Reselect().WriteByte(0xD8).Write(AddressBytes(sector)).Deselect();
            Poll(0x05, 0x01, 0x00);
        }
        NorWriteEnable();
        NorPages(1, buffer, length);
        break;
    case 2:
        DataFlash(chip, buffer, length);
        break;
    case 3: {
        NorWriteEnable();
        Notify(LogNote(L"Erasing flash sectors"));
        const std::uint32_t end = length | 0xFFFF;
        Notify(RangeNote(static_cast<std::int32_t>(end)));
        std::uint32_t sector = 0;
        do {
            NorWriteEnable().Reselect().WriteByte(0xD8);
            for (std::uint8_t byte : AddressBytes(sector)) {
                WriteByte(byte);
            }
            Deselect().Poll(0x05, 0x01, 0x00);
            Notify(ProgressNote(static_cast<std::int32_t>(sector))).Notify(EventsNote());
            sector += 65536;
        } while (sector < end);
        Notify(LogNote(L"Programming flash"));
        NorPages(3, buffer, length);
        break;
    }
    }
    return ReleaseBus();
}

ExpectedTraffic& ExpectedTraffic::Verify(int family, std::uint32_t length) {
    Packet(packet::Direction(1, 4, 0)).Packet(packet::Level(1, 4, 0));
    Packet(packet::Direction(port, 2, 0))
        .Packet(packet::Direction(port, 3, 0))
        .Packet(packet::Direction(port, 0, 0));
    Reselect().WriteByte(0x03).Write({0, 0, 0});
    const bool progress = family != 1;
    if (progress) {
        Notify(RangeNote(static_cast<std::int32_t>(length)));
    }
    for (std::uint32_t offset = 0; offset < length; offset += 32) {
        Read(static_cast<std::uint8_t>(std::min<std::uint32_t>(32, length - offset)));
        if (progress) {
            Notify(ProgressNote(static_cast<std::int32_t>(offset + 32))).Notify(EventsNote());
        }
    }
    return Deselect();
}

std::string ExpectedTraffic::Mismatch(const Traffic& traffic,
                                      const std::vector<Note>& notes) const {
    // The actual stream: each note placed after the exchanges made before it.
    struct Item {
        const Exchange* exchange = nullptr;
        const Note* note = nullptr;
    };
    std::vector<Item> actual;
    std::size_t nextNote = 0;
    for (std::size_t i = 0; i <= traffic.exchanges.size(); ++i) {
        while (nextNote < notes.size() && notes[nextNote].afterExchange <= i) {
            actual.push_back({nullptr, &notes[nextNote++]});
        }
        if (i < traffic.exchanges.size()) {
            actual.push_back({&traffic.exchanges[i], nullptr});
        }
    }

    std::size_t at = 0;
    auto where = [&](const std::string& what) {
        std::string text = "at item " + std::to_string(at) + ": " + what + "; actual there: ";
        if (at >= actual.size()) {
            return text + "(end)";
        }
        return text + (actual[at].exchange ? Hex(actual[at].exchange->packet)
                                           : Describe(*actual[at].note));
    };
    auto matchPacket = [&](const Bytes& expected) -> std::string {
        if (at >= actual.size() || !actual[at].exchange ||
            actual[at].exchange->packet != expected) {
            return where("expected packet " + Hex(expected));
        }
        ++at;
        return {};
    };
    auto matchNote = [&](const Note& expected) -> std::string {
        if (at >= actual.size() || !actual[at].note || !(*actual[at].note == expected)) {
            return where("expected " + Describe(expected));
        }
        ++at;
        return {};
    };

    for (const Step& step : steps) {
        std::string error;
        switch (step.kind) {
        case Step::Packet:
            error = matchPacket(step.packet);
            break;
        case Step::Notify:
            error = matchNote(step.note);
            break;
        case Step::Poll: {
            ExpectedTraffic group(port);
            group.Reselect().WriteByte(step.opcode).Read(1).Deselect();
            for (bool ready = false; !ready && error.empty();) {
                if (step.progress) {
                    error = matchNote(ProgressNote(*step.progress));
                    if (error.empty()) {
                        error = matchNote(EventsNote());
                    }
                }
                const std::size_t readAt = at + 5;
                for (const Step& member : group.steps) {
                    if (error.empty()) {
                        error = matchPacket(member.packet);
                    }
                }
                if (error.empty()) {
                    const auto& response = actual[readAt].exchange->response;
                    if (!response || response->size() < 7) {
                        return where("status read without an answer");
                    }
                    ready = ((*response)[6] & step.readyMask) == step.readyValue;
                }
            }
            break;
        }
        }
        if (!error.empty()) {
            return error;
        }
    }
    if (at != actual.size()) {
        return where("expected the end");
    }
    return {};
}

std::vector<Note> ExpectedNotes(const ChipCase& chip, std::uint32_t length) {
    std::vector<Note> notes;
    auto pagesWithProgress = [&](std::uint32_t page) {
        for (std::uint32_t offset = 0; offset < length; offset += page) {
            notes.push_back(ProgressNote(static_cast<std::int32_t>(offset + page)));
            notes.push_back(EventsNote());
        }
    };
    switch (chip.family) {
    case 1:
        notes.push_back(RangeNote(static_cast<std::int32_t>(length)));
        pagesWithProgress(256);
        break;
    case 2:
        notes.push_back(RangeNote(chip.eraseBlocks));
        notes.push_back(LogNote(L"Erasing onboard flash..."));
        for (int block = 0; block < chip.eraseBlocks; ++block) {
            notes.push_back(ProgressNote(block));
            notes.push_back(EventsNote());
        }
        notes.push_back(LogNote(L"Programming onboard flash..."));
        notes.push_back(RangeNote(static_cast<std::int32_t>(length)));
        notes.push_back(ProgressNote(0));
        pagesWithProgress(static_cast<std::uint32_t>(chip.pageSize));
        break;
    case 3: {
        notes.push_back(LogNote(L"Erasing flash sectors"));
        const std::uint32_t end = length | 0xFFFF;
        notes.push_back(RangeNote(static_cast<std::int32_t>(end)));
        for (std::uint32_t sector = 0; sector < end; sector += 65536) {
            notes.push_back(ProgressNote(static_cast<std::int32_t>(sector)));
            notes.push_back(EventsNote());
        }
        notes.push_back(LogNote(L"Programming flash"));
        notes.push_back(RangeNote(static_cast<std::int32_t>(length)));
        pagesWithProgress(256);
        break;
    }
    }
    if (chip.family != 1) {
        notes.push_back(RangeNote(static_cast<std::int32_t>(length)));
        for (std::uint32_t offset = 0; offset < length; offset += 32) {
            notes.push_back(ProgressNote(static_cast<std::int32_t>(offset + 32)));
            notes.push_back(EventsNote());
        }
    }
    return notes;
}

}  // namespace enginetest
