/*
 * Carries out bridge command packets. It checks the start byte, dispatches on the command byte to
 * a pin write or an SPI shift, and fills the answer with either a 5-byte status or a 6-byte header
 * followed by read data. Pin writes on port 1 track the chip-select and restart lines. Chip-select
 * edges start and end a flash command, and a rising restart line restarts the FPGA from the flash.
 * While a command is under way, the bytes sent to the flash are decoded into opcode, address and
 * length for the observer. BusBytes and OpcodeCarried only inspect a packet, so callers can time
 * it or match faults before Execute runs it.
 */
#include "BridgeModel.h"

#include <algorithm>

namespace sim {

BridgeModel::BridgeModel(FlashChip& flash, FpgaModel& fpga, BridgeObserver& observer)
    : flash(flash), fpga(fpga), observer(observer) {
    PowerCycle();
}

// With direction and level both at 1 every pin reads high, so chip select is inactive and the
// restart line is high.
void BridgeModel::PowerCycle() {
    spiOpen = false;
    direction.fill(1);
    level.fill(1);
    frameBytes = 0;
}

// Layout: start byte, two zeros, the status, a zero; status 0 means success.
std::size_t BridgeModel::StatusAnswer(std::uint8_t status, Answer& answer) {
    answer[0] = StartByte;
    answer[1] = 0;
    answer[2] = 0;
    answer[3] = status;
    answer[4] = 0;
    return StatusAnswerSize;
}

std::size_t BridgeModel::Execute(const std::uint8_t* packet, Answer& answer) {
    if (packet[0] != StartByte) {
        return StatusAnswer(BadStartByte, answer);
    }
    switch (packet[1]) {
    case SpiOpen:
        spiOpen = true;
        return StatusAnswer(0, answer);
    case SetDirection:
    case SetLevel:
        return SetPin(packet, answer);
    case SpiRead:
    case SpiWrite:
    case SpiWriteByte:
        return Shift(packet, answer);
    default:
        return StatusAnswer(UnknownCommand, answer);
    }
}

// The pin and value are checked before the port, so a bad pin or a value other than 0/1 is refused
// on any port.
std::size_t BridgeModel::SetPin(const std::uint8_t* packet, Answer& answer) {
    const std::uint8_t port = packet[2];
    const std::uint8_t pin = packet[3];
    const std::uint8_t value = packet[4];
    if (pin >= direction.size() || value > 1) {
        return StatusAnswer(BadArgument, answer);
    }
    if (port != FlashPort) {
        return StatusAnswer(0, answer); // nothing of ours is wired there
    }
    // Both lines are sampled before the write, so LinesChanged can detect edges by comparing old
    // and new levels.
    const bool chipSelectWasLow = ChipSelected();
    const bool restartWasHigh = Level(RestartPin);
    (packet[1] == SetDirection ? direction : level)[pin] = value;
    LinesChanged(chipSelectWasLow, restartWasHigh);
    return StatusAnswer(0, answer);
}

// Length counts the bytes after the opcode and its address bytes. For example, opcode 0x02, 3
// address bytes and 256 data bytes give frameBytes 260, afterOpcode 259 and length 256. min keeps
// a command cut short inside its address at length 0.
void BridgeModel::LinesChanged(bool chipSelectWasLow, bool restartWasHigh) {
    if (!chipSelectWasLow && ChipSelected()) {
        frameBytes = 0;
        frameAddress = 0;
        flash.Select();
    } else if (chipSelectWasLow && !ChipSelected()) {
        flash.Deselect();
        if (frameBytes > 0) {
            const std::uint32_t afterOpcode = frameBytes - 1;
            observer.FlashCommand(frameOpcode, frameAddress,
                                  afterOpcode - std::min(afterOpcode, frameAddressBytes));
        }
        frameBytes = 0;
    }
    // The restart is handled after chip select, so a packet that raises both ends the flash
    // command before the FPGA reloads.
    if (!restartWasHigh && Level(RestartPin)) {
        observer.FpgaRestarted(fpga.Restart(flash));
    }
}

// For SpiWriteByte, byte 3 is the data byte itself rather than a count. SpiWrite takes its data
// from byte 6 onward.
std::size_t BridgeModel::Shift(const std::uint8_t* packet, Answer& answer) {
    const std::uint8_t command = packet[1];
    const std::uint8_t count = packet[3];
    if (!spiOpen) {
        return StatusAnswer(SpiNotOpen, answer);
    }
    if ((command == SpiRead && count > MaxRead) || (command == SpiWrite && count > MaxWrite)) {
        return StatusAnswer(CountTooLarge, answer);
    }
    // Bytes for another port, or sent while chip select is high, still succeed; they reach
    // nothing, and reads return 0xFF.
    const bool toFlash = packet[2] == FlashPort && ChipSelected();
    if (command == SpiWriteByte) {
        ShiftByte(packet[3], toFlash);
        return StatusAnswer(0, answer);
    }
    if (command == SpiWrite) {
        for (std::uint8_t i = 0; i < count; ++i) {
            ShiftByte(packet[6 + i], toFlash);
        }
        return StatusAnswer(0, answer);
    }
    std::fill_n(answer.begin(), DataAnswerHeader, 0);
    answer[0] = StartByte;
    // Byte 1 set to 1 marks a data answer. A read with count 0 returns the 6-byte header alone.
    answer[1] = 1;
    for (std::uint8_t i = 0; i < count; ++i) {
        answer[DataAnswerHeader + i] = ShiftByte(0xFF, toFlash);
    }
    return DataAnswerHeader + count;
}

// The first byte of a command is its opcode, and the flash says how many address bytes follow.
// These are gathered most significant first; for example, with 3 address bytes, 0x01 0x02 0x03
// give 0x010203.
std::uint8_t BridgeModel::ShiftByte(std::uint8_t out, bool toFlash) {
    if (!toFlash) {
        return 0xFF;
    }
    if (frameBytes == 0) {
        frameOpcode = out;
        frameAddressBytes = static_cast<std::uint32_t>(flash.AddressBytes(out));
    } else if (frameBytes <= frameAddressBytes) {
        frameAddress = (frameAddress << 8) | out;
    }
    ++frameBytes;
    return flash.Transfer(out);
}

// Depends only on the packet bytes, not on the SPI state or chip select. Counts above the limits
// give 0, as Shift refuses them.
std::size_t BridgeModel::BusBytes(const std::uint8_t* packet) {
    if (packet[0] != StartByte) {
        return 0;
    }
    switch (packet[1]) {
    case SpiWriteByte:
        return 1;
    case SpiWrite:
        return packet[3] <= MaxWrite ? packet[3] : 0;
    case SpiRead:
        return packet[3] <= MaxRead ? packet[3] : 0;
    default:
        return 0;
    }
}

// An opcode is reported only when a new command is about to start: chip select low and no byte
// shifted yet. A read shifts out 0xFF, so it reports 0xFF; a count of 0 shifts nothing.
std::optional<std::uint8_t> BridgeModel::OpcodeCarried(const std::uint8_t* packet) const {
    if (packet[0] != StartByte || !spiOpen || packet[2] != FlashPort || !ChipSelected() ||
        frameBytes != 0) {
        return std::nullopt;
    }
    switch (packet[1]) {
    case SpiWriteByte:
        return packet[3];
    case SpiWrite:
        if (packet[3] == 0 || packet[3] > MaxWrite) {
            return std::nullopt;
        }
        return packet[6];
    case SpiRead:
        if (packet[3] == 0 || packet[3] > MaxRead) {
            return std::nullopt;
        }
        return 0xFF;
    default:
        return std::nullopt;
    }
}

} // namespace sim
