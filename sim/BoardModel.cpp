/*
 * Builds the simulated board from BoardOptions and passes each incoming packet through the fault
 * plan, the bridge and the transcript, returning a Reply that tells the caller what to send, how
 * long to wait, or whether to hang up. The flash chip is created here and owned here. The bridge
 * holds references to the flash, to the FPGA model and to this object, which as the bridge's
 * observer logs each flash command and FPGA restart. One sequence counter numbers every packet and
 * every answered run of bad bytes, so transcript entries and packet=N fault criteria count alike.
 */
#include "BoardModel.h"

#include <stdexcept>

namespace sim {
namespace {

// Looks the chip up by name; on failure the message lists every known name joined by ", " (for
// example "nor-1m, nor-16m").
const ChipModel& ChipNamed(const std::string& name) {
    const ChipModel* model = FindChip(name);
    if (model == nullptr) {
        std::string known;
        for (const auto& chip : ChipNames()) {
            known += (known.empty() ? "" : ", ") + chip;
        }
        throw std::invalid_argument("unknown chip \"" + name + "\" (known: " + known + ")");
    }
    return *model;
}

} // namespace

// Members are built in declaration order, so flash and fpga already exist when bridge takes
// references to them; an unknown chip name throws before any member after latencyUs is built.
BoardModel::BoardModel(const BoardOptions& options)
    : latencyUs(options.LatencyUs()),
      flash(MakeFlashChip(ChipNamed(options.chip), options.timing, options.busyPolls)),
      bridge(*flash, fpga, *this), transcript(options.keepTranscript, options.transcriptPath) {
    // The image is written from address 0, so it must not be larger than the whole chip; an image
    // exactly as large as the chip is accepted.
    if (options.image.size() > flash->Model().size) {
        throw std::invalid_argument("image of " + std::to_string(options.image.size()) +
                                    " bytes does not fit the " + std::string(options.chip) + " (" +
                                    std::to_string(flash->Model().size) + " bytes)");
    }
    if (transcript.FileFailed()) {
        throw std::invalid_argument("cannot write the transcript to " + options.transcriptPath);
    }
    // The image and the page mode are set before the FPGA powers up, so the FPGA is handed a flash
    // that already holds them.
    flash->Write(options.image, 0);
    flash->SetPowerOfTwoPages(options.powerOfTwoPages.value_or(false));
    fpga.PowerUp(*flash);
}

Reply BoardModel::Packet(const std::uint8_t* packet,
                         std::optional<std::chrono::steady_clock::time_point> at) {
    Reply reply;
    // The counter is raised first, so the first packet is number 1, which matches the packet=N
    // fault criterion.
    ++sequence;
    flash->SetTime(at);
    transcript.Packet(sequence, packet, BridgeModel::PacketSize);
    reply.delayUs = latencyUs;

    bool fail = false;
    bool drop = false;
    bool garbage = false;
    bool stayBusy = false;
    // The opcode is taken before the packet runs, while the bridge still shows whether a flash
    // command is about to start.
    const auto opcode = bridge.OpcodeCarried(packet);
    // All faults struck by this packet are applied together, except that a hang-up returns at
    // once: the packet is not carried out and no answer is logged.
    for (const Fault& fault : faults.Strike(sequence, packet, BridgeModel::PacketSize, opcode)) {
        switch (fault.kind) {
        case FaultKind::HangUp:
            reply.hangUp = true;
            reply.send = false;
            return reply;
        case FaultKind::FailStatus:
            fail = true;
            break;
        case FaultKind::DropAnswer:
            drop = true;
            break;
        case FaultKind::GarbageStart:
            garbage = true;
            break;
        case FaultKind::StayBusy:
            stayBusy = true;
            break;
        case FaultKind::FlipBit:
            flash->FlipBitAfterProgram(fault.address, fault.bit);
            break;
        case FaultKind::SlowAnswer:
            // The delay is given in milliseconds; for example delay=200 adds 200000 µs to the base
            // latency.
            reply.delayUs += fault.delayMs * 1000;
            break;
        }
    }

    // An injected failure replaces execution entirely, so the bridge, the flash and the FPGA stay
    // untouched by this packet.
    reply.length = fail ? BridgeModel::StatusAnswer(BridgeModel::InjectedFailure, reply.bytes)
                        : bridge.Execute(packet, reply.bytes);
    // Stay-busy is set only after execution, so the packet that struck it still runs normally.
    if (stayBusy) {
        flash->StayBusy(true);
    }
    if (garbage) {
        reply.bytes[0] = GarbageStartByte;
    }
    // A dropped answer is also left out of the transcript, which therefore records only answers
    // that were sent.
    if (drop) {
        reply.send = false;
    } else {
        transcript.Response(sequence, reply.bytes.data(), reply.length);
    }
    return reply;
}

Reply BoardModel::BadBytes(const std::uint8_t* bytes, std::size_t length, bool answer) {
    Reply reply;
    // Unanswered bad bytes use no sequence number; only an answered run counts like a packet.
    if (!answer) {
        transcript.Discard(bytes, length);
        reply.send = false;
        return reply;
    }
    ++sequence;
    transcript.Packet(sequence, bytes, length);
    reply.length = BridgeModel::StatusAnswer(BridgeModel::BadStartByte, reply.bytes);
    reply.delayUs = latencyUs;
    transcript.Response(sequence, reply.bytes.data(), reply.length);
    return reply;
}

void BoardModel::DropPartial(const std::uint8_t* bytes, std::size_t length) {
    transcript.Discard(bytes, length);
}

void BoardModel::ClearFaults() {
    faults.Clear();
    flash->StayBusy(false);
}

// Checking address first means size minus address cannot wrap. For example, on a 0x200000-byte
// chip, 32 bytes at 0x1FFFF0 leave room for only 16, so the call throws.
void BoardModel::SetFlash(const std::vector<std::uint8_t>& contents, std::uint32_t address) {
    if (address > flash->Model().size || contents.size() > flash->Model().size - address) {
        throw std::invalid_argument("contents run past the end of the flash");
    }
    flash->Write(contents, address);
}

// The flash and the bridge are reset first, so the FPGA powers up from a flash with no command
// under way.
void BoardModel::PowerCycle() {
    flash->PowerCycle();
    bridge.PowerCycle();
    fpga.PowerUp(*flash);
}

void BoardModel::FlashCommand(std::uint8_t opcode, std::uint32_t address, std::uint32_t length) {
    transcript.FlashCommand(opcode, address, length);
}

void BoardModel::FpgaRestarted(bool configured) {
    transcript.FpgaRestart(configured);
}

} // namespace sim
