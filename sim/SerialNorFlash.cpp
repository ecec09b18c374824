/*
 * Models a serial NOR flash chip that is driven one byte at a time inside a chip-select frame.
 * Select resets the command state. Transfer takes the first byte as the opcode and decides whether
 * the chip accepts it, shifts in any address bytes, and passes every later byte to DataPhase.
 * Deselect then calls Execute, which commits latch changes, power changes, status writes, programs
 * and erases according to how many bytes the frame held. Read and Write copy the memory array
 * directly, outside the command protocol, and PowerCycle clears volatile state but keeps the
 * contents and the status bits.
 */
#include "SerialNorFlash.h"

#include <algorithm>

namespace sim {

SerialNorFlash::SerialNorFlash(const ChipModel& model, Timing timing, int busyPolls)
    : FlashChip(model, timing, busyPolls), memory(model.size, 0xFF) {}

void SerialNorFlash::Select() {
    // Transfer builds the address by shifting bytes into it, so it must start at zero.
    count = 0;
    accepted = false;
    address = 0;
    // A page program starts with no bytes latched, so only the bytes sent in this frame get
    // programmed.
    latched.reset();
}

bool SerialNorFlash::Busy() {
    const bool running = busy.Busy();
    // The cycleRunning check clears the write-enable latch once, when a started cycle finishes, so
    // an idle poll never undoes a WriteEnable.
    if (!running && cycleRunning) {
        cycleRunning = false;
        writeEnabled = false;
    }
    return running;
}

std::uint8_t SerialNorFlash::Status() {
    const bool running = busy.ReadStatus();
    if (!running && cycleRunning) {
        cycleRunning = false;
        writeEnabled = false;
    }
    // Ongoing state and stored bits are combined: write enabled, idle, and statusBits 0x0C give
    // 0x0E.
    return static_cast<std::uint8_t>((running ? WriteInProgress : 0) |
                                     (writeEnabled ? WriteEnableLatch : 0) | statusBits);
}

bool SerialNorFlash::Known(std::uint8_t code) const {
    switch (code) {
    case PageProgram:
    case ReadData:
    case WriteDisable:
    case ReadStatus:
    case WriteEnable:
    case FastRead:
    case ReadIdentity:
    case ReleasePowerDown:
    case DeepPowerDown:
    case SectorErase:
        return true;
    case WriteStatus:
    case BulkErase:
        // Rows with pageErase know PageWrite and PageErase but not WriteStatus or BulkErase; other
        // rows are the reverse. statusBits can therefore only be set on rows without pageErase.
        return !model.pageErase;
    case PageWrite:
    case PageErase:
        return model.pageErase;
    default:
        return false;
    }
}

std::uint8_t SerialNorFlash::Transfer(std::uint8_t in) {
    if (count++ == 0) {
        opcode = in;
        // Powered down, the chip wakes only for its release; while a program or erase runs, it
        // takes nothing but status reads; an opcode it does not know leaves it idle.
        if (poweredDown) {
            accepted = opcode == ReleasePowerDown;
        } else {
            // This Busy call also clears the write-enable latch if the last cycle has just ended.
            accepted = Known(opcode) && (opcode == ReadStatus || !Busy());
        }
        return 0xFF;
    }
    if (!accepted) {
        return 0xFF;
    }
    // count has already been incremented, so the first byte after the opcode (count 2) gets index
    // 0.
    const std::uint32_t index = count - 2; // byte index after the opcode
    const int addressBytes = AddressBytes(opcode);
    if (index < static_cast<std::uint32_t>(addressBytes)) {
        // The address is shifted in most significant byte first: 0x01, 0x02, 0x03 give 0x010203.
        address = (address << 8) | in;
        if (index + 1 == static_cast<std::uint32_t>(addressBytes)) {
            // The address wraps onto the chip: with a size of 0x200000, 0x3FFFFF becomes 0x1FFFFF.
            address %= model.size;
            readAddress = address;
        }
        return 0xFF;
    }
    return DataPhase(index - addressBytes, in);
}

std::uint8_t SerialNorFlash::DataPhase(std::uint32_t index, std::uint8_t in) {
    switch (opcode) {
    case ReadIdentity:
        return index < 3 ? model.identity[index] : 0x00;
    case ReadStatus:
        // The status is read again for every byte, so a poll within one frame sees the cycle end.
        return Status();
    case WriteStatus:
        // Only the first data byte is kept, and Execute also requires the frame to end right after
        // it.
        if (index == 0) {
            newStatus = in;
        }
        return 0xFF;
    case FastRead:
        if (index == 0) {
            return 0xFF; // the dummy byte
        }
        [[fallthrough]];
    case ReadData: {
        // Reads run on through the whole chip and wrap round at its end.
        const std::uint8_t out = memory[readAddress];
        readAddress = (readAddress + 1) % model.size;
        return out;
    }
    case ReleasePowerDown:
        // The M25P's electronic signature follows three dummy bytes, repeated.
        return index >= 2 && !model.pageErase ? ElectronicSignature : 0xFF;
    case PageProgram:
    case PageWrite: {
        // Data wrap inside the page; of more than 256 bytes the last 256 stay latched.
        const std::uint32_t offset = (address + index) % model.pageSize;
        latch[offset] = in;
        latched.set(offset);
        return 0xFF;
    }
    default:
        return 0xFF;
    }
}

void SerialNorFlash::Deselect() {
    // A rejected command (busy, powered down, unknown opcode) leaves all state untouched.
    if (accepted) {
        Execute();
    }
    count = 0;
    accepted = false;
}

void SerialNorFlash::Execute() {
    // This counts the opcode plus its address bytes: 4 for programs and erases, 1 for the rest.
    const std::uint32_t addressed = 1 + AddressBytes(opcode);
    switch (opcode) {
    case WriteEnable:
        // A frame with extra bytes is void. It leaves the latch as it was rather than clearing it.
        writeEnabled = writeEnabled || count == 1;
        break;
    case WriteDisable:
        writeEnabled = writeEnabled && count != 1;
        break;
    case DeepPowerDown:
        // The chip was awake when the frame was accepted, so a frame of the wrong length leaves it
        // awake.
        poweredDown = count == 1;
        break;
    case ReleasePowerDown:
        poweredDown = false;
        break;
    case WriteStatus:
        // The frame must be exactly the opcode plus one byte. WIP and WEL are never stored,
        // because they come from live state.
        if (writeEnabled && count == 2) {
            statusBits = newStatus & (ProtectionBits | StatusWriteDisable);
            StartCycle(model.programUs * 2);
        }
        break;
    case PageProgram:
    case PageWrite:
        // The frame needs at least one data byte, and protection is checked at the start address.
        if (writeEnabled && count > addressed && !Protected(address)) {
            ProgramLatchedPage(opcode == PageWrite);
        }
        break;
    case PageErase:
        if (writeEnabled && count == addressed) {
            // The erase is aligned down to the page: a pageSize of 256 turns 0x012345 into
            // 0x012300.
            Erase(address - address % model.pageSize, model.pageSize, model.pageEraseUs);
        }
        break;
    case SectorErase:
        if (writeEnabled && count == addressed && !Protected(address)) {
            // The erase is aligned down to the sector: an eraseSize of 0x10000 turns 0x012345 into
            // 0x010000.
            Erase(address - address % model.eraseSize, model.eraseSize, model.eraseUs);
        }
        break;
    case BulkErase:
        if (writeEnabled && count == 1 && (statusBits & ProtectionBits) == 0) {
            Erase(0, model.size, model.chipEraseUs);
        }
        break;
    default:
        break;
    }
}

bool SerialNorFlash::Protected(std::uint32_t at) const {
    const unsigned level = (statusBits & ProtectionBits) >> 2;
    if (level == 0) {
        return false;
    }
    const std::uint32_t sectors = model.size / model.eraseSize;
    // Each protection level doubles the number of guarded top sectors. With 32 sectors, level 3
    // guards sectors 28 to 31, and level 7 (64, capped to 32) guards the whole chip.
    const std::uint32_t guarded = std::min<std::uint32_t>(sectors, 1u << (level - 1));
    return at / model.eraseSize >= sectors - guarded;
}

void SerialNorFlash::ProgramLatchedPage(bool eraseFirst) {
    const std::uint32_t page = address - address % model.pageSize;
    if (eraseFirst) {
        // PageWrite leaves unlatched bytes erased, while PageProgram leaves them as they were.
        std::fill_n(memory.begin() + page, model.pageSize, 0xFF);
    }
    for (std::uint32_t offset = 0; offset < model.pageSize; ++offset) {
        if (latched.test(offset)) {
            memory[page + offset] &= latch[offset]; // programming only clears bits
        }
    }
    ProgrammedRange(page, model.pageSize);
    // The program time grows with the bytes latched, 8 at a time: a whole page takes the
    // typical page time.
    const auto bytes = static_cast<std::uint32_t>(latched.count());
    const std::uint32_t groups = model.pageSize / 8;
    // With 256-byte pages there are 32 groups, so 10 latched bytes (2 groups) take programUs*2/32.
    // A result of zero is raised to 1 µs.
    const std::uint32_t programUs = model.programUs * ((bytes + 7) / 8) / groups;
    StartCycle((eraseFirst ? model.pageEraseUs : 0) + std::max<std::uint32_t>(programUs, 1));
}

void SerialNorFlash::Erase(std::uint32_t first, std::uint32_t length, std::uint32_t us) {
    // The contents change at once; the busy cycle only models the time the erase takes.
    std::fill_n(memory.begin() + first, length, 0xFF);
    StartCycle(us);
}

void SerialNorFlash::StartCycle(std::uint32_t us) {
    cycleRunning = true;
    busy.Start(us);
}

int SerialNorFlash::AddressBytes(std::uint8_t code) const {
    switch (code) {
    case ReadData:
    case FastRead:
    case PageProgram:
    case PageWrite:
    case SectorErase:
    case PageErase:
        // Other opcodes take no address, so Transfer hands their next byte straight to DataPhase.
        return 3;
    default:
        return 0;
    }
}

std::vector<std::uint8_t> SerialNorFlash::Read(std::uint32_t from, std::uint32_t length) const {
    std::vector<std::uint8_t> out(length);
    for (std::size_t done = 0; done < length;) {
        const std::uint32_t at = static_cast<std::uint32_t>((from + done) % model.size);
        // The copy is split at the chip end: reading 0x20 bytes from 0x1FFFF0 of 0x200000 takes
        // 0x10 from the end, then 0x10 from 0.
        const std::size_t run = std::min<std::size_t>(model.size - at, length - done);
        std::copy_n(memory.begin() + at, run, out.begin() + done);
        done += run;
    }
    return out;
}

void SerialNorFlash::Write(const std::vector<std::uint8_t>& data, std::uint32_t to) {
    for (std::size_t done = 0; done < data.size();) {
        const std::uint32_t at = static_cast<std::uint32_t>((to + done) % model.size);
        const std::size_t run = std::min<std::size_t>(model.size - at, data.size() - done);
        // Bytes are overwritten as given, with no bit clearing and no busy time, and the copy
        // wraps like Read.
        std::copy_n(data.begin() + done, run, memory.begin() + at);
        done += run;
    }
}

void SerialNorFlash::PowerCycle() {
    // memory and statusBits survive the power cycle. Select resets the per-frame fields that are
    // left here.
    busy.Reset();
    writeEnabled = false;
    cycleRunning = false;
    poweredDown = false;
    count = 0;
    accepted = false;
}

} // namespace sim
