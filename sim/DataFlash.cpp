/*
 * Models a DataFlash chip one SPI byte at a time. Select clears the command state. Transfer takes
 * the opcode, gathers the address bytes, skips the dummy bytes and passes the rest to DataPhase,
 * and Deselect runs Execute for a command that was accepted. Reads and buffer writes happen during
 * the transfer; programs, erases and register changes happen at deselect, each starting the busy
 * timer and setting bufferInUse. Memory is stored in standard-size pages in either page mode, and
 * each command's change to it is checked with Guarded first.
 */
#include "DataFlash.h"

#include <algorithm>

namespace sim {
namespace {
// The bytes after 3D 2A (the configuration commands) and after C7 (chip erase).
constexpr std::uint8_t kConfigurationSecond = 0x2A;
// These are compared with `sequence`, the three bytes after the opcode: this one in
// ExecuteConfiguration, the next in the ChipErase case.
constexpr std::array<std::uint8_t, 3> powerOfTwoSequence{0x2A, 0x80, 0xA6};
constexpr std::array<std::uint8_t, 3> chipEraseSequence{0x94, 0x80, 0x9A};
// The protection commands share their first two sequence bytes; the third byte picks the action.
constexpr std::uint8_t kProtectionThird = 0x7F;
constexpr std::uint8_t kEnableProtection = 0xA9;
constexpr std::uint8_t kDisableProtection = 0x9A;
constexpr std::uint8_t kEraseProtectionRegister = 0xCF;
constexpr std::uint8_t kProgramProtectionRegister = 0xFC;
constexpr std::uint8_t kLockdown = 0x30;

// Datasheet typical times besides the table's: a program without built-in erase, a page moved
// into or compared with a buffer, the protection or security register programmed.
constexpr std::uint32_t kProgramOnlyUs = 2'000;
// This is the busy time of page-to-buffer transfers and of compares.
constexpr std::uint32_t kTransferUs = 200;
constexpr std::uint32_t kRegisterProgramUs = 2'000;

// The buffer a buffer command works on: 0 for buffer 1, 1 for buffer 2; -1 for any other.
int BufferOf(std::uint8_t code) {
    // Callers use the result as an index into `buffers` only for buffer opcodes. The -1 only ever
    // meets bufferInUse, which is 0 or 1, in Accepts.
    switch (code) {
    case DataFlash::BufferWrite:
    case DataFlash::BufferToPageWithErase:
    case DataFlash::BufferToPage:
    case DataFlash::PageProgramThroughBuffer:
    case DataFlash::PageToBuffer:
    case DataFlash::CompareWithBuffer:
    case DataFlash::AutoRewrite:
    case DataFlash::BufferRead:
    case DataFlash::BufferReadSlow:
        return 0;
    case DataFlash::Buffer2Write:
    case DataFlash::Buffer2ToPageWithErase:
    case DataFlash::Buffer2ToPage:
    case DataFlash::PageProgramThroughBuffer2:
    case DataFlash::PageToBuffer2:
    case DataFlash::CompareWithBuffer2:
    case DataFlash::AutoRewrite2:
    case DataFlash::Buffer2Read:
    case DataFlash::Buffer2ReadSlow:
        return 1;
    default:
        return -1;
    }
}

// These six commands touch a buffer and never main memory, which is why Accepts may let them
// through while busy.
bool IsBufferAccess(std::uint8_t code) {
    switch (code) {
    case DataFlash::BufferWrite:
    case DataFlash::Buffer2Write:
    case DataFlash::BufferRead:
    case DataFlash::Buffer2Read:
    case DataFlash::BufferReadSlow:
    case DataFlash::Buffer2ReadSlow:
        return true;
    default:
        return false;
    }
}
} // namespace

// With dataflash-2m: 262'144 / 256 = 1024 pages, stored as 1024 × 264 = 270'336 bytes, and 1024 /
// 128 = 8 protection bytes.
DataFlash::DataFlash(const ChipModel& model, Timing timing, int busyPolls)
    : FlashChip(model, timing, busyPolls),
      memory(static_cast<std::size_t>(model.Pages()) * model.standardPageSize, 0xFF),
      buffers{std::vector<std::uint8_t>(model.standardPageSize, 0xFF),
              std::vector<std::uint8_t>(model.standardPageSize, 0xFF)},
      protection(model.Pages() / model.sectorPages, 0xFF) {
    // All 128 bytes start at 0xFF, the factory half included.
    security.fill(0xFF);
}

// With count back at 0 the next byte is taken as an opcode. Zeroing `sequence` keeps a short
// command from matching bytes left by an earlier one.
void DataFlash::Select() {
    count = 0;
    accepted = false;
    address = 0;
    sequence.fill(0);
    dataIn.clear();
}

// Example for dataflash-2m at address 2565: in power-of-two mode 2565 / 256 gives page 10, offset
// 5; in standard mode with 9 offset bits, 2565 >> 9 gives page 5, and 2565 & 511 gives offset 5.
// Page numbers past the chip wrap.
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
    // A 9-bit field can reach 511, so offsets past 264 fold back into the page: 300 becomes 36.
    return (at & ((1u << model.standardOffsetBits) - 1)) % model.standardPageSize;
}

std::uint8_t DataFlash::Status() {
    // Each status byte costs one fast-timing poll, so a status read held for several bytes counts
    // down once per byte.
    const bool running = busy.ReadStatus();
    return static_cast<std::uint8_t>((running ? 0 : Ready) | (compareDiffers ? CompareDiffers : 0) |
                                     model.statusDensity | (protectionOn ? ProtectionOn : 0) |
                                     (powerOfTwo ? PowerOfTwo : 0));
}

// Powered down, the chip takes only Resume. Otherwise a status read is always taken, and every
// command is taken while the chip is idle.
bool DataFlash::Accepts(std::uint8_t code) {
    if (poweredDown) {
        return code == Resume;
    }
    if (code == ReadStatus || !busy.Busy()) {
        return true;
    }
    // Busy: a buffer is written or read only when the program under way reads the other.
    return IsBufferAccess(code) && bufferInUse.has_value() && *bufferInUse != BufferOf(code);
}

// Transfer answers 0xFF to these bytes, which come after the address, or straight after the opcode
// for the register reads.
int DataFlash::DummyBytes(std::uint8_t code) const {
    switch (code) {
    case FastContinuousRead:
    case BufferRead:
    case Buffer2Read:
        return 1;
    case PageRead:
    case LegacyContinuousRead:
        return 4;
    case ReadProtectionRegister:
    case ReadLockdownRegister:
    case ReadSecurityRegister:
        return 3;
    default:
        return 0;
    }
}

std::uint8_t DataFlash::Transfer(std::uint8_t in) {
    // Accepts is decided once per chip select, so a command refused while busy stays refused for
    // the whole select even if the chip becomes ready.
    if (count++ == 0) {
        opcode = in;
        accepted = Accepts(opcode);
        return 0xFF;
    }
    if (!accepted) {
        return 0xFF;
    }
    // count has already been incremented, so the second byte of the select gives index 0.
    const std::uint32_t index = count - 2;
    const int addressBytes = AddressBytes(opcode);
    if (index < static_cast<std::uint32_t>(addressBytes)) {
        // Address bytes come most significant first. Page and offset are fixed once the last one
        // arrives.
        address = (address << 8) | in;
        if (index + 1 == static_cast<std::uint32_t>(addressBytes)) {
            page = PageOf(address);
            offset = OffsetOf(address);
        }
        return 0xFF;
    }
    // Commands with no address bytes count their dummy bytes from the opcode.
    const std::uint32_t afterAddress = index - addressBytes;
    const auto dummies = static_cast<std::uint32_t>(DummyBytes(opcode));
    if (afterAddress < dummies) {
        return 0xFF;
    }
    return DataPhase(afterAddress - dummies, in);
}

std::uint8_t DataFlash::ReadOn() {
    // The stride is the standard page in both modes.
    const std::uint8_t out = memory[page * model.standardPageSize + offset];
    // For dataflash-2m in power-of-two mode this wraps at 256, so bytes 256 to 263 of each stored
    // page are never read.
    if (++offset == PageSize()) {
        offset = 0;
        // A page read wraps inside its page; the continuous reads run on, round the chip.
        if (opcode != PageRead) {
            // The read wraps from the last page to page 0.
            page = (page + 1) % model.Pages();
        }
    }
    return out;
}

std::uint8_t DataFlash::DataPhase(std::uint32_t index, std::uint8_t in) {
    switch (opcode) {
    case ReadIdentity:
        // After the three identity bytes every byte reads 0.
        return index < 3 ? model.identity[index] : 0x00;
    case ReadStatus:
        return Status();
    case ContinuousRead:
    case FastContinuousRead:
    case LegacyContinuousRead:
    case PageRead:
        return ReadOn();
    case BufferRead:
    case Buffer2Read:
    case BufferReadSlow:
    case Buffer2ReadSlow: {
        // offset starts at the address's byte within the page and wraps inside the buffer.
        const std::uint8_t out = buffers[BufferOf(opcode)][offset];
        offset = (offset + 1) % PageSize();
        return out;
    }
    case BufferWrite:
    case Buffer2Write:
    case PageProgramThroughBuffer:
    case PageProgramThroughBuffer2:
        // The program-through-buffer commands fill the buffer here; the page itself is programmed
        // at deselect.
        buffers[BufferOf(opcode)][offset] = in;
        offset = (offset + 1) % PageSize(); // wraps inside the buffer
        return 0xFF;
    case ReadProtectionRegister:
        return index < protection.size() ? protection[index] : 0xFF;
    case ReadLockdownRegister:
        // A locked sector reads 0xFF; other sectors read 0, and so does every byte past the last
        // sector.
        return index < protection.size() && lockedSectors.contains(index) ? 0xFF : 0x00;
    case ReadSecurityRegister:
        // Reads past 128 bytes start again at 0.
        return security[index % security.size()];
    case ConfigurationPrefix:
    case ChipErase:
    case ProgramSecurityRegister:
        // The first three bytes go to `sequence` and the rest to dataIn, with no limit.
        if (index < sequence.size()) {
            sequence[index] = in;
        } else {
            dataIn.push_back(in); // a register's bytes, or a lockdown's address
        }
        return 0xFF;
    default:
        return 0xFF;
    }
}

void DataFlash::Deselect() {
    // A command refused at its opcode is never carried out.
    if (accepted) {
        Execute();
    }
    count = 0;
    accepted = false;
}

void DataFlash::Execute() {
    // count covers every byte of the select, so a command followed by any further byte is ignored.
    const bool addressed = count == 4; // opcode and three address bytes, nothing more
    switch (opcode) {
    case BufferToPageWithErase:
    case Buffer2ToPageWithErase:
    case BufferToPage:
    case Buffer2ToPage:
        if (addressed && !Guarded(page)) {
            ProgramPageFromBuffer(BufferOf(opcode), opcode == BufferToPageWithErase ||
                                                        opcode == Buffer2ToPageWithErase);
        }
        break;
    case PageProgramThroughBuffer:
    case PageProgramThroughBuffer2:
        // The whole buffer is programmed, also the bytes this command did not reach.
        if (count >= 4 && !Guarded(page)) {
            ProgramPageFromBuffer(BufferOf(opcode), true);
        }
        break;
    case PageToBuffer:
    case PageToBuffer2:
        if (addressed) {
            // The whole standard page is copied in either mode. Transfers and compares program
            // nothing, so no buffer is marked in use.
            std::copy_n(PageBytes(page), model.standardPageSize, buffers[BufferOf(opcode)].begin());
            busy.Start(kTransferUs);
            bufferInUse.reset();
        }
        break;
    case CompareWithBuffer:
    case CompareWithBuffer2:
        if (addressed) {
            // Only PageSize bytes are compared. The result shows in the status byte until the next
            // compare or power cycle.
            compareDiffers = !std::equal(buffers[BufferOf(opcode)].begin(),
                                         buffers[BufferOf(opcode)].begin() + PageSize(),
                                         PageBytes(page));
            busy.Start(kTransferUs);
            bufferInUse.reset();
        }
        break;
    case AutoRewrite:
    case AutoRewrite2:
        if (addressed && !Guarded(page)) {
            // Through the buffer and back: the page keeps its contents, the buffer holds them.
            std::copy_n(PageBytes(page), model.standardPageSize, buffers[BufferOf(opcode)].begin());
            // The buffer is marked in use so that the other buffer stays open to writes and reads
            // while this runs.
            busy.Start(model.programUs);
            bufferInUse = BufferOf(opcode);
        }
        break;
    case PageErase:
        if (addressed && !Guarded(page)) {
            ErasePages(page, 1, model.pageEraseUs);
        }
        break;
    case BlockErase:
        if (addressed && !Guarded(page)) {
            // Rounds down to the block of 8: page 13 erases pages 8 to 15.
            ErasePages(page - page % PagesPerBlock, PagesPerBlock, model.eraseUs);
        }
        break;
    case SectorErase:
        if (addressed && !Guarded(page)) {
            // Sector 0 is erased in its two parts, 0a (the first block) and 0b.
            std::uint32_t first = page - page % model.sectorPages;
            std::uint32_t pages = model.sectorPages;
            if (first == 0) {
                // With 128 pages a sector: page 3 erases pages 0 to 7 (0a), page 20 erases pages 8
                // to 127 (0b), and page 300 erases pages 256 to 383.
                first = page < PagesPerBlock ? 0 : PagesPerBlock;
                pages = page < PagesPerBlock ? PagesPerBlock : model.sectorPages - PagesPerBlock;
            }
            // Each sector erase takes an equal share of the chip erase time, for dataflash-2m
            // 1'600'000 / 8 = 200'000 µs, 0a and 0b included.
            ErasePages(first, pages, model.chipEraseUs / Sectors());
        }
        break;
    case ChipErase:
        // Exactly the opcode and the three sequence bytes are required.
        if (count == 4 && sequence == chipEraseSequence) {
            // Protected and locked sectors keep their contents.
            for (std::uint32_t at = 0; at < model.Pages(); ++at) {
                if (!Guarded(at)) {
                    std::fill_n(PageBytes(at), model.standardPageSize, 0xFF);
                }
            }
            busy.Start(model.chipEraseUs);
            bufferInUse.reset();
        }
        break;
    case ProgramSecurityRegister:
        // All three sequence bytes must be zero and at least one data byte must follow. At most 64
        // bytes are copied, into the user half only.
        if (sequence == std::array<std::uint8_t, 3>{} && !dataIn.empty() && !securityProgrammed) {
            std::copy_n(dataIn.begin(), std::min<std::size_t>(dataIn.size(), 64), security.begin());
            securityProgrammed = true; // one time only
            busy.Start(kRegisterProgramUs);
        }
        break;
    case ConfigurationPrefix:
        ExecuteConfiguration();
        break;
    case DeepPowerDown:
        // Only the bare opcode powers the chip down; the opcode followed by any byte leaves it
        // awake.
        poweredDown = count == 1;
        break;
    case Resume:
        poweredDown = false;
        break;
    default:
        break;
    }
}

void DataFlash::ExecuteConfiguration() {
    // The page-size switch needs exactly four bytes in all.
    if (count == 4 && sequence == powerOfTwoSequence) {
        RecordPageSizeSwitch();
        return;
    }
    if (sequence[0] != kConfigurationSecond || sequence[1] != kProtectionThird) {
        return;
    }
    switch (sequence[2]) {
    case kEnableProtection:
        // Both expressions leave protectionOn unchanged unless exactly four bytes were sent.
        protectionOn = protectionOn || count == 4;
        break;
    case kDisableProtection:
        protectionOn = protectionOn && count != 4;
        break;
    case kEraseProtectionRegister:
        if (count == 4) {
            std::fill(protection.begin(), protection.end(), 0xFF);
            busy.Start(kRegisterProgramUs);
        }
        break;
    case kProgramProtectionRegister:
        if (!dataIn.empty()) {
            for (std::size_t i = 0; i < protection.size() && i < dataIn.size(); ++i) {
                // ANDing can only clear bits, so 0xFF & 0x00 makes a sector unprotected; only the
                // register erase sets the bits again. Bytes beyond the last sector are ignored.
                protection[i] &= dataIn[i];
            }
            busy.Start(kRegisterProgramUs);
        }
        break;
    case kLockdown:
        if (dataIn.size() == 3) {
            // Example for dataflash-2m in standard mode: address 0x010000 >> 9 gives page 128, and
            // 128 / 128 locks sector 1.
            const std::uint32_t at = (std::uint32_t{dataIn[0]} << 16) | (dataIn[1] << 8) | dataIn[2];
            lockedSectors.insert(PageOf(at) / model.sectorPages);
            busy.Start(kRegisterProgramUs);
        }
        break;
    default:
        break;
    }
}

bool DataFlash::Guarded(std::uint32_t at) const {
    const std::uint32_t sector = at / model.sectorPages;
    // Lockdown guards a sector even while protection is off.
    if (lockedSectors.contains(sector)) {
        return true;
    }
    if (!protectionOn) {
        return false;
    }
    // Both bits of the pair must be set: 0x80 alone leaves sector 0a unprotected.
    if (sector == 0) { // bits 7-6 guard sector 0a, bits 5-4 sector 0b
        const std::uint8_t bits = at < PagesPerBlock ? 0xC0 : 0x30;
        return (protection[0] & bits) == bits;
    }
    // Any other sector is protected only while its byte is exactly 0xFF.
    return protection[sector] == 0xFF;
}

std::uint8_t* DataFlash::PageBytes(std::uint32_t at) {
    return memory.data() + static_cast<std::size_t>(at) * model.standardPageSize;
}

void DataFlash::ProgramPageFromBuffer(int which, bool eraseFirst) {
    // The page is the one set by the command's address bytes.
    std::uint8_t* first = PageBytes(page);
    if (eraseFirst) {
        std::fill_n(first, model.standardPageSize, 0xFF);
    }
    // In power-of-two mode only PageSize bytes are programmed; the stored bytes past them stay as
    // they were, or erased when eraseFirst is set.
    for (std::uint32_t i = 0; i < PageSize(); ++i) {
        first[i] &= buffers[which][i]; // programming only clears bits
    }
    // The range is given in power-of-two addressing, page × pageSize, in either mode.
    ProgrammedRange(page * model.pageSize, model.pageSize);
    busy.Start(eraseFirst ? model.programUs : kProgramOnlyUs);
    // Marking the buffer lets Accepts open the other buffer while this program runs.
    bufferInUse = which;
}

void DataFlash::ErasePages(std::uint32_t first, std::uint32_t pages, std::uint32_t us) {
    for (std::uint32_t at = first; at < first + pages; ++at) {
        // Guarded pages in the range keep their contents, yet the busy time is spent in full.
        if (!Guarded(at)) {
            std::fill_n(PageBytes(at), model.standardPageSize, 0xFF);
        }
    }
    busy.Start(us);
    bufferInUse.reset();
}

void DataFlash::RecordPageSizeSwitch() {
    // The page-size setting is programmed once and can never return to the standard size.
    if (!powerOfTwo) {
        // When the chip already uses power-of-two pages nothing becomes pending, but the busy time
        // still runs.
        switchPending = true;
    }
    // Until the next power-up the chip goes on in standard pages, and answers as ever once the
    // setting is programmed: the host sends nothing that waits for it.
    busy.StartUnpolled(model.programUs);
    bufferInUse.reset();
}

// Commands missing from this list take no address, so their data starts straight after the opcode
// or after their dummy bytes.
int DataFlash::AddressBytes(std::uint8_t code) const {
    switch (code) {
    case ContinuousRead:
    case FastContinuousRead:
    case LegacyContinuousRead:
    case PageRead:
    case BlockErase:
    case SectorErase:
    case PageErase:
    case PageToBuffer:
    case PageToBuffer2:
    case CompareWithBuffer:
    case CompareWithBuffer2:
    case AutoRewrite:
    case AutoRewrite2:
    case BufferToPageWithErase:
    case Buffer2ToPageWithErase:
    case BufferToPage:
    case Buffer2ToPage:
    case BufferWrite:
    case Buffer2Write:
    case PageProgramThroughBuffer:
    case PageProgramThroughBuffer2:
    case BufferRead:
    case Buffer2Read:
    case BufferReadSlow:
    case Buffer2ReadSlow:
        return 3;
    default:
        return 0;
    }
}

std::uint8_t& DataFlash::ByteAt(std::uint32_t at) {
    at %= model.size;
    // Maps a power-of-two address to its stored position: for dataflash-2m, address 300 is page 1,
    // byte 44, stored at 264 + 44 = 308.
    return memory[(at / model.pageSize) * model.standardPageSize + at % model.pageSize];
}

namespace {

// Calls `piece(memoryOffset, viewOffset, length)` for the runs of [address, address + length)
// of the contents, each inside one page, wrapping at the end of the chip.
template <typename Piece>
void ForEachRun(const ChipModel& model, std::uint32_t address, std::size_t length, Piece&& piece) {
    std::size_t done = 0;
    while (done < length) {
        // Example with 256-byte pages: 10 bytes from address 250 give a run of 6 at stored offset
        // 250, then a run of 4 at offset 264.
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
    // Read and Write use power-of-two addressing in either mode, skip the extra bytes of each
    // standard page, and involve no guard or busy time.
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
    // A pending switch takes effect here; power-of-two pages, once on, stay on.
    powerOfTwo = powerOfTwo || switchPending;
    switchPending = false;
    for (auto& buffer : buffers) {
        std::fill(buffer.begin(), buffer.end(), 0xFF);
    }
    bufferInUse.reset();
    poweredDown = false;
    // Protection goes off, but the protection register, lockdowns, the security register and
    // memory are all kept.
    protectionOn = false;
    compareDiffers = false;
    count = 0;
    accepted = false;
}

} // namespace sim
