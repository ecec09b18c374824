/*
 * Holds the chip table the parameterised tests run over, and a builder that records the steps a
 * procedure should produce, then compares them with what the board saw. Each builder call appends
 * a Step and returns *this so calls chain; Deselect, Reselect and the byte helpers expand into
 * packets for the builder's port. A status poll stays one step until matching, because how often
 * it repeats depends on the board's answers. Mismatch first merges notes into the exchange stream,
 * then walks the steps with one cursor and reports the first difference as text.
 */
#include "ExpectedTraffic.h"

namespace enginetest {

const std::vector<ChipCase>& AllChips() {
    // Built once on first call; the fields follow ChipCase: chip, family, identity, page size,
    // erase blocks, block size.
    static const std::vector<ChipCase> chips = {
        {"nor-1m", 1, 0x114020, 256, 0, 0},
        {"dataflash-2m", 2, 0x231F, 256, 30, 2048},
        {"dataflash-16m", 2, 0x261F, 512, 15, 4096},
        {"nor-16m", 3, 0x152020, 256, 0, 0},
    };
    return chips;
}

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
    // Six packets in all: a full deselect, then pin 2 set as output again and driven low.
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

std::string ExpectedTraffic::Mismatch(const Traffic& traffic,
                                      const std::vector<Note>& notes) const {
    // The actual stream: each note placed after the exchanges made before it.
    struct Item {
        const Exchange* exchange = nullptr;
        const Note* note = nullptr;
    };
    std::vector<Item> actual;
    std::size_t nextNote = 0;
    // Runs one past the last exchange so notes whose afterExchange is at or beyond the count land
    // at the end; a note with afterExchange 2 sits between exchanges 1 and 2. Notes are taken in
    // the order given.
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
        // The cursor moves only on a match, so where() reports the item that failed.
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
            // One poll round is eight packets: four for Reselect, the opcode byte, the one-byte
            // read and two for Deselect.
            group.Reselect().WriteByte(step.opcode).Read(1).Deselect();
            // Repeats rounds until a status byte shows ready or an item fails to match.
            for (bool ready = false; !ready && error.empty();) {
                if (step.progress) {
                    error = matchNote(ProgressNote(*step.progress));
                    if (error.empty()) {
                        error = matchNote(EventsNote());
                    }
                }
                // The read packet is item 5 of the round (after Reselect's four and the opcode),
                // and it is looked up only after all eight matched, so it names an exchange in
                // range.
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
                    // Byte 6 of the response is taken as the status; with mask 0x01 and value 0,
                    // the chip is ready once bit 0 is clear.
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
    // Items left over after the last step are a mismatch too.
    if (at != actual.size()) {
        return where("expected the end");
    }
    return {};
}

}  // namespace enginetest
