#include "DataFlash.h"

#include <algorithm>

namespace sim {
namespace {
constexpr std::array<std::uint8_t, 3> powerOfTwoSequence{0x2A, 0x80, 0xA6};

// The buffer a buffer command works on: 0 for buffer 1, 1 for buffer 2; -1 for any other.
int BufferOf(std::uint8_t code) {
    switch (code) {
    case DataFlash::BufferWrite:
    case DataFlash::BufferToPageWithErase:
    case DataFlash::PageProgramThroughBuffer:
        return 0;
    case DataFlash::Buffer2Write:
    case DataFlash::Buffer2ToPageWithErase:
        return 1;
    default:
        return -1;
    }
}
} // namespace

DataFlash::DataFlash(const ChipModel& model, Timing timing, int busyPolls)
    : FlashChip(model, timing, busyPolls),
      memory(static_cast<std::size_t>(model.Pages()) * model.standardPageSize, 0xFF),
      buffers{std::vector<std::uint8_t>(model.standardPageSize, 0xFF),
              std::vector<std::uint8_t>(model.standardPageSize, 0xFF)} {}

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

bool DataFlash::Accepts(std::uint8_t code) {
    if (code == ReadStatus || !busy.Busy()) {
        return true;
    }
    // Busy: a buffer write goes to a buffer only when the program under way reads the other.
    const bool bufferWrite = code == BufferWrite || code == Buffer2Write;
    return bufferWrite && bufferInUse.has_value() && *bufferInUse != BufferOf(code);
}

std::uint8_t DataFlash::Transfer(std::uint8_t in) {
    if (count++ == 0) {
        opcode = in;
        accepted = Accepts(opcode);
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
    case Buffer2Write:
    case PageProgramThroughBuffer:
        buffers[BufferOf(opcode)][offset] = in;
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
        case Buffer2ToPageWithErase:
            if (count == 4) {
                ProgramPageFromBuffer(BufferOf(opcode));
            }
            break;
        case PageProgramThroughBuffer:
            // The whole buffer is programmed, also the bytes this command did not reach.
            if (count >= 4) {
                ProgramPageFromBuffer(BufferOf(opcode));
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

void DataFlash::ProgramPageFromBuffer(int which) {
    const auto first = memory.begin() + page * model.standardPageSize;
    std::fill_n(first, model.standardPageSize, 0xFF);
    std::copy_n(buffers[which].begin(), PageSize(), first);
    ProgrammedRange(page * model.pageSize, model.pageSize);
    busy.Start(model.programUs);
    bufferInUse = which;
}

void DataFlash::EraseBlock() {
    const std::uint32_t firstPage = page - page % PagesPerBlock;
    std::fill_n(memory.begin() + firstPage * model.standardPageSize,
                PagesPerBlock * model.standardPageSize, 0xFF);
    busy.Start(model.eraseUs);
    bufferInUse.reset();
}

void DataFlash::RecordPageSizeSwitch() {
    // The page-size setting is programmed once and can never return to the standard size.
    if (!powerOfTwo) {
        switchPending = true;
    }
    // Until the next power-up the chip goes on in standard pages, and answers as ever once the
    // setting is programmed: the host sends nothing that waits for it.
    busy.StartUnpolled(model.programUs);
    bufferInUse.reset();
}

int DataFlash::AddressBytes(std::uint8_t code) const {
    switch (code) {
    case ContinuousRead:
    case BlockErase:
    case BufferToPageWithErase:
    case BufferWrite:
    case PageProgramThroughBuffer:
    case Buffer2ToPageWithErase:
    case Buffer2Write:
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
    for (auto& buffer : buffers) {
        std::fill(buffer.begin(), buffer.end(), 0xFF);
    }
    bufferInUse.reset();
    count = 0;
    accepted = false;
}

} // namespace sim
