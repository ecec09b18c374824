#include "SerialNorFlash.h"

#include <algorithm>

namespace sim {

SerialNorFlash::SerialNorFlash(const ChipModel& model, Timing timing, int busyPolls)
    : FlashChip(model, timing, busyPolls), memory(model.size, 0xFF) {}

void SerialNorFlash::Select() {
    count = 0;
    accepted = false;
    address = 0;
    latched.reset();
}

bool SerialNorFlash::Busy() {
    const bool running = busy.Busy();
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
    return (running ? WriteInProgress : 0) | (writeEnabled ? WriteEnableLatch : 0);
}

std::uint8_t SerialNorFlash::Transfer(std::uint8_t in) {
    if (count++ == 0) {
        opcode = in;
        // While a program or erase runs, the chip takes nothing but status reads.
        accepted = opcode == ReadStatus || !Busy();
        return 0xFF;
    }
    if (!accepted) {
        return 0xFF;
    }
    const std::uint32_t index = count - 2; // byte index after the opcode
    const int addressBytes = AddressBytes(opcode);
    if (index < static_cast<std::uint32_t>(addressBytes)) {
        address = (address << 8) | in;
        if (index + 1 == static_cast<std::uint32_t>(addressBytes)) {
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
        return Status();
    case ReadData: {
        // Reads run on through the whole chip and wrap round at its end.
        const std::uint8_t out = memory[readAddress];
        readAddress = (readAddress + 1) % model.size;
        return out;
    }
    case PageProgram: {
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
    if (accepted) {
        const std::uint32_t addressed = 1 + AddressBytes(opcode);
        switch (opcode) {
        case WriteEnable:
            writeEnabled = writeEnabled || count == 1;
            break;
        case WriteDisable:
            writeEnabled = writeEnabled && count != 1;
            break;
        case PageProgram:
            if (writeEnabled && count > addressed) {
                ProgramLatchedPage();
            }
            break;
        case SectorErase:
            if (writeEnabled && count == addressed) {
                EraseSector();
            }
            break;
        default:
            break;
        }
    }
    count = 0;
    accepted = false;
}

void SerialNorFlash::ProgramLatchedPage() {
    const std::uint32_t page = address - address % model.pageSize;
    for (std::uint32_t offset = 0; offset < model.pageSize; ++offset) {
        if (latched.test(offset)) {
            memory[page + offset] &= latch[offset]; // programming only clears bits
        }
    }
    ProgrammedRange(page, model.pageSize);
    cycleRunning = true;
    busy.Start(model.programUs);
}

void SerialNorFlash::EraseSector() {
    const std::uint32_t sector = address - address % model.eraseSize;
    std::fill_n(memory.begin() + sector, model.eraseSize, 0xFF);
    cycleRunning = true;
    busy.Start(model.eraseUs);
}

int SerialNorFlash::AddressBytes(std::uint8_t code) const {
    return code == ReadData || code == PageProgram || code == SectorErase ? 3 : 0;
}

std::vector<std::uint8_t> SerialNorFlash::Read(std::uint32_t from, std::uint32_t length) const {
    std::vector<std::uint8_t> out(length);
    for (std::size_t done = 0; done < length;) {
        const std::uint32_t at = static_cast<std::uint32_t>((from + done) % model.size);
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
        std::copy_n(data.begin() + done, run, memory.begin() + at);
        done += run;
    }
}

void SerialNorFlash::PowerCycle() {
    busy.Reset();
    writeEnabled = false;
    cycleRunning = false;
    count = 0;
    accepted = false;
}

} // namespace sim
