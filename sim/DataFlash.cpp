#include "DataFlash.h"

#include <algorithm>

namespace sim {
namespace {
constexpr std::array<std::uint8_t, 3> powerOfTwoSequence{0x2A, 0x80, 0xA6};
}

DataFlash::DataFlash(const ChipModel& model, Timing timing, int busyPolls)
    : FlashChip(model, timing, busyPolls),
      memory(static_cast<std::size_t>(model.Pages()) * model.standardPageSize, 0xFF),
      buffer(model.standardPageSize, 0xFF) {}

void DataFlash::Select() {
    count = 0;
    accepted = false;
    address = 0;
}

std::uint32_t DataFlash::PageOf(std::uint32_t at) const {
    if (powerOfTwo) {
        return (at / model.pageSize) % model.Pages();
    }
    return (at >> model.standardOffsetBits) % model.Pages();
}

std::uint32_t DataFlash::OffsetOf(std::uint32_t at) const {
    if (powerOfTwo) {
        return at % model.pageSize;
    }
    return (at & ((1u << model.standardOffsetBits) - 1)) % model.standardPageSize;
}

std::uint8_t DataFlash::Status() {
    const bool running = busy.ReadStatus();
    return (running ? 0 : Ready) | static_cast<std::uint8_t>(model.statusDensity) |
           (powerOfTwo ? PowerOfTwo : 0);
}

std::uint8_t DataFlash::Transfer(std::uint8_t in) {
    if (count++ == 0) {
        opcode = in;
        // While the chip programs or erases, only status reads are taken.
        accepted = opcode == ReadStatus || !busy.Busy();
        return 0xFF;
    }
    if (!accepted) {
        return 0xFF;
    }
    const std::uint32_t index = count - 2;
    const int addressBytes = AddressBytes(opcode);
    if (index < static_cast<std::uint32_t>(addressBytes)) {
        address = (address << 8) | in;
        if (index + 1 == static_cast<std::uint32_t>(addressBytes)) {
            page = PageOf(address);
            offset = OffsetOf(address);
        }
        return 0xFF;
    }
    return DataPhase(index - addressBytes, in);
}

std::uint8_t DataFlash::DataPhase(std::uint32_t index, std::uint8_t in) {
    switch (opcode) {
    case ReadIdentity:
        return index < 3 ? model.identity[index] : 0x00;
    case ReadStatus:
        return Status();
    case ContinuousRead: {
        // Runs on across page boundaries and wraps round at the end of the chip.
        const std::uint8_t out = memory[page * model.standardPageSize + offset];
        if (++offset == PageSize()) {
            offset = 0;
            page = (page + 1) % model.Pages();
        }
        return out;
    }
    case BufferWrite:
    case PageProgramThroughBuffer:
        buffer[offset] = in;
        offset = (offset + 1) % PageSize(); // wraps inside the buffer
        return 0xFF;
    case PageSizeSwitch:
        if (index < sequence.size()) {
            sequence[index] = in;
        }
        return 0xFF;
    default:
        return 0xFF;
    }
}

void DataFlash::Deselect() {
    if (accepted) {
        switch (opcode) {
        case BufferToPageWithErase:
            if (count == 4) {
                ProgramPageFromBuffer();
            }
            break;
        case PageProgramThroughBuffer:
            // The whole buffer is programmed, also the bytes this command did not reach.
            if (count >= 4) {
                ProgramPageFromBuffer();
            }
            break;
        case BlockErase:
            if (count == 4) {
                EraseBlock();
            }
            break;
        case PageSizeSwitch:
            if (count == 4 && sequence == powerOfTwoSequence) {
                RecordPageSizeSwitch();
            }
            break;
        default:
            break;
        }
    }
    count = 0;
    accepted = false;
}

void DataFlash::ProgramPageFromBuffer() {
    const auto first = memory.begin() + page * model.standardPageSize;
    std::fill_n(first, model.standardPageSize, 0xFF);
    std::copy_n(buffer.begin(), PageSize(), first);
    ProgrammedRange(page * model.pageSize, model.pageSize);
    busy.Start(model.programUs);
}

void DataFlash::EraseBlock() {
    const std::uint32_t firstPage = page - page % PagesPerBlock;
    std::fill_n(memory.begin() + firstPage * model.standardPageSize,
                PagesPerBlock * model.standardPageSize, 0xFF);
    busy.Start(model.eraseUs);
}

void DataFlash::RecordPageSizeSwitch() {
    // The page-size setting is programmed once and can never return to the standard size.
    if (!powerOfTwo) {
        switchPending = true;
    }
    busy.Start(model.programUs);
}

int DataFlash::AddressBytes(std::uint8_t code) const {
    switch (code) {
    case ContinuousRead:
    case BlockErase:
    case BufferToPageWithErase:
    case BufferWrite:
    case PageProgramThroughBuffer:
        return 3;
    default:
        return 0;
    }
}

std::uint8_t& DataFlash::ByteAt(std::uint32_t at) {
    at %= model.size;
    return memory[(at / model.pageSize) * model.standardPageSize + at % model.pageSize];
}

namespace {

// Calls `piece(memoryOffset, viewOffset, length)` for the runs of [address, address + length)
// of the contents, each inside one page, wrapping at the end of the chip.
template <typename Piece>
void ForEachRun(const ChipModel& model, std::uint32_t address, std::size_t length, Piece&& piece) {
    std::size_t done = 0;
    while (done < length) {
        const std::uint32_t at = static_cast<std::uint32_t>((address + done) % model.size);
        const std::uint32_t inPage = at % model.pageSize;
        const std::size_t run = std::min<std::size_t>(model.pageSize - inPage, length - done);
        piece(static_cast<std::size_t>(at / model.pageSize) * model.standardPageSize + inPage, done,
              run);
        done += run;
    }
}

} // namespace

std::vector<std::uint8_t> DataFlash::Read(std::uint32_t from, std::uint32_t length) const {
    std::vector<std::uint8_t> out(length);
    ForEachRun(model, from, length, [&](std::size_t at, std::size_t done, std::size_t run) {
        std::copy_n(memory.begin() + at, run, out.begin() + done);
    });
    return out;
}

void DataFlash::Write(const std::vector<std::uint8_t>& data, std::uint32_t to) {
    ForEachRun(model, to, data.size(), [&](std::size_t at, std::size_t done, std::size_t run) {
        std::copy_n(data.begin() + done, run, memory.begin() + at);
    });
}

void DataFlash::PowerCycle() {
    busy.Reset();
    powerOfTwo = powerOfTwo || switchPending;
    switchPending = false;
    std::fill(buffer.begin(), buffer.end(), 0xFF);
    count = 0;
    accepted = false;
}

} // namespace sim
