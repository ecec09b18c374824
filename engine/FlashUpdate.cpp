// The pipelined method's programming ("--fast"): read what the image covers, then erase and
// program only the units that differ from it, and read back what was written.
//
// Units: a serial NOR chip is erased by 64 KiB sectors, a DataFlash page is programmed with its
// built-in erase, so the units are sectors and pages. The covered units are read first (reads
// cannot change the flash); what they must hold afterwards is the image, and outside the image
// what they held, so a partly covered unit keeps its other bytes. A sector that only needs bits
// cleared is programmed without an erase.
//
// Safe bursts. Pipelined, a packet the bridge refuses (or loses) is not known until its answer
// is read, while the packets after it are carried out. So in these bursts every flash command
// is a chip-select frame whose one write packet holds its opcode, its address and at most
// kOnePacketData data bytes; the frame's other packets are reads and filler of 0xFF. Whatever
// packets fail, the first byte a chip sees after chip select falls is an opcode this job sent,
// or 0xFF, which no chip takes: a failure can leave a command out, cut it short or join the
// next command's bytes to it (a refused closing), never make another command of its data. A
// joined or shortened program can only spoil the unit being written, which the read-back finds.
//
// Failure: a burst with an answer that fails its check is ended, the link resynchronised, the
// chip waited for, and the burst's work done again in lockstep; a written unit that reads back
// wrong is written once more in lockstep. Only then does a failure end the run, with its code.
#include "BridgeBurst.h"
#include "FlashCommands.h"
#include "spartanConfig.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Reads go in frames of this many bytes, and bursts of several frames: the link waits for a
// burst's last answer before the next burst begins, about a USB frame's time, so the bursts are
// long; a failed one is read again on its own.
constexpr std::uint32_t kReadPiece = 4096;
constexpr std::uint32_t kReadBurst = 16 * kReadPiece;
// Serial NOR program pieces a burst: a quarter of a 64 KiB sector.
constexpr std::size_t kPiecesPerBurst = 256;
// The status frame ahead of each serial NOR piece: bytes written (opcode included) before its
// sample, a little over a piece's typical program time (60 bytes, 0.16 ms); longer by a step,
// up to the longest, each time a burst finds the chip busy.
constexpr std::size_t kStatusFill = 72;
constexpr std::size_t kStatusFillStep = 16;
constexpr std::size_t kLongestStatusFill = 512;

// DataFlash: typical datasheet times in microseconds, to choose between erasing a block of
// pages whole and erasing its pages one by one in their programs.
constexpr std::uint32_t kBlockPages = 8;
constexpr std::uint32_t kProgramUs = 2'000;         // buffer to an erased page
constexpr std::uint32_t kErasingProgramUs = 14'000; // buffer to page with its built-in erase
constexpr std::uint32_t kBlockEraseUs = 45'000;
// Pages programmed a burst.
constexpr std::size_t kPagesPerBurst = 64;
// The status frame ahead of each page: filler bytes before its sample, so that with the next
// page's buffer loaded meanwhile the frame lasts a little over the page program before it (at
// a 4 MHz bus); longer by a quarter each time a burst finds the chip busy.
constexpr std::size_t kFillAfterProgram = 288;
constexpr std::size_t kFillAfterErasingProgram = 5'900;
constexpr std::size_t kLongestFill = 32'768;

int BufferFor(std::size_t index) {
    return index % 2 == 0 ? 1 : 2;
}

bool AllErased(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

} // namespace

class spartanConfig::UpdateJob {
public:
    UpdateJob(spartanConfig& engine, std::uint8_t port, const FlashIdentity& chip,
              std::uint32_t length)
        : engine(engine), port(port), chip(chip), commands(port, FrameShape::Packed),
          statusRegister(StatusRegisterOf(chip)), nor(!chip.IsDataFlash()),
          unit(static_cast<std::uint32_t>(nor ? chip.sectorSize : chip.pageSize)),
          length(std::min(length, static_cast<std::uint32_t>(chip.size))),
          units((this->length + unit - 1) / unit), covered(units * unit) {}

    std::uint32_t Run() {
        if (std::uint32_t rc = engine.TakeFlashBus(port)) {
            return rc;
        }
        if (std::uint32_t rc = ReadCovered()) {
            return rc;
        }
        if (engine.backupSink) {
            if (std::uint32_t rc = engine.backupSink({engine.readBuffer.get(), covered})) {
                engine.backupFailed = true;
                return engine.NoteFailure(ResultSource::System, rc);
            }
        }
        FindChangedUnits();
        if (std::uint32_t rc = WriteChangedUnits()) {
            return rc;
        }
        if (std::uint32_t rc = ReadBackChangedUnits()) {
            return rc;
        }
        return Finish();
    }

private:
    using Commands = std::function<void(BridgeBurst&)>;

    std::uint32_t ReadCovered() {
        engine.EnterStage(FlashStage::Reading);
        engine.AddLog(L"Reading the flash the image covers");
        engine.SetProgressRange(static_cast<std::int32_t>(covered));
        return ReadRange(0, covered, 0);
    }

    // [address, address + count) of the flash into readBuffer at the same offset, pipelined;
    // a burst that fails is read again in lockstep. progressBase: progress before it.
    std::uint32_t ReadRange(std::uint32_t address, std::uint32_t count, std::uint32_t progressBase,
                            LinkMode mode = LinkMode::Pipelined) {
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t end = std::min(count, done + kReadBurst);
            BridgeBurst burst(port);
            CloseStatusFrame(burst);
            for (std::uint32_t at = done; at < end; at += kReadPiece) {
                commands.ReadArray(burst, address + at);
                burst.Read(engine.readBuffer.get() + address + at, std::min(kReadPiece, end - at));
                commands.Close(burst);
            }
            if (std::uint32_t rc = RunWithFallback(burst, mode)) {
                return rc;
            }
            done = end;
            engine.SetProgress(static_cast<std::int32_t>(progressBase + done));
            engine.ProcessEvents();
        }
        return 0;
    }

    // What the covered units must hold, and which of them do not.
    void FindChangedUnits() {
        wanted.assign(engine.readBuffer.get(), engine.readBuffer.get() + covered);
        std::copy_n(engine.fileBuffer.get(), length, wanted.begin());
        changed.clear();
        for (std::uint32_t index = 0; index < units; ++index) {
            if (!std::equal(wanted.begin() + index * unit, wanted.begin() + (index + 1) * unit,
                            engine.readBuffer.get() + index * unit)) {
                changed.push_back(index);
            }
        }
        engine.lastUpdate = FlashUpdate{static_cast<std::uint32_t>(changed.size()), units, nor};
        const std::wstring counted = std::to_wstring(changed.size()) + L" of " +
                                     std::to_wstring(units) + (nor ? L" sectors" : L" pages");
        engine.AddLog(changed.empty() ? L"Already on the board: " + counted + L" changed"
                                      : counted + L" differ from the image");
    }

    std::uint32_t WriteChangedUnits() {
        if (changed.empty()) {
            return 0;
        }
        engine.EnterStage(FlashStage::Programming);
        engine.AddLog(nor ? L"Programming flash" : L"Programming onboard flash...");
        if (!nor) {
            const std::vector<BlockStep> plan = PlanDataFlashPages();
            std::size_t programs = 0;
            for (const BlockStep& step : plan) {
                programs += step.pages.size();
            }
            engine.SetProgressRange(static_cast<std::int32_t>(programs * unit));
            return WriteDataFlashPages(plan);
        }
        engine.SetProgressRange(static_cast<std::int32_t>(changed.size() * unit));
        written = changed;
        for (std::size_t i = 0; i < changed.size(); ++i) {
            if (std::uint32_t rc = WriteNorSector(changed[i], false, LinkMode::Pipelined, i * unit)) {
                return rc;
            }
        }
        return 0;
    }

    // Every written unit read back into readBuffer and compared with what it must hold; one
    // that differs is written again in lockstep and read again.
    std::uint32_t ReadBackChangedUnits() {
        if (written.empty()) {
            return 0;
        }
        engine.EnterStage(FlashStage::Verifying);
        engine.SetProgressRange(static_cast<std::int32_t>(written.size() * unit));
        // Runs of neighbouring units are read in one go: each read ends in a wait for its
        // last answer.
        std::uint32_t progress = 0;
        for (std::size_t first = 0; first < written.size();) {
            std::size_t end = first + 1;
            while (end < written.size() && written[end] == written[end - 1] + 1) {
                ++end;
            }
            const auto count = static_cast<std::uint32_t>(end - first) * unit;
            if (std::uint32_t rc = ReadRange(written[first] * unit, count, progress)) {
                return rc;
            }
            progress += count;
            first = end;
        }
        std::vector<std::uint32_t> wrong;
        std::copy_if(written.begin(), written.end(), std::back_inserter(wrong),
                     [&](std::uint32_t index) { return !UnitHoldsWanted(index); });
        if (wrong.empty()) {
            return 0;
        }
        engine.AddLog(std::to_wstring(wrong.size()) + L" written " + (nor ? L"sectors" : L"pages") +
                      L" read back wrong, writing them again");
        for (std::uint32_t index : wrong) {
            const std::uint32_t rc =
                nor ? WriteNorSector(index, true, LinkMode::Lockstep, 0)
                    : ProgramDataFlashPages(std::vector<std::uint32_t>{index}, LinkMode::Lockstep);
            if (rc != 0) {
                return rc;
            }
            if (std::uint32_t read = ReadRange(index * unit, unit, 0, LinkMode::Lockstep)) {
                return read;
            }
        }
        return CompareCovered();
    }

    bool UnitHoldsWanted(std::uint32_t index) const {
        return std::equal(wanted.begin() + index * unit, wanted.begin() + (index + 1) * unit,
                          engine.readBuffer.get() + index * unit);
    }

    // The whole covered region as read against what it must hold: the image, and outside it
    // the bytes that were there.
    std::uint32_t CompareCovered() {
        engine.firstMismatch.reset();
        const std::uint8_t* flash = engine.readBuffer.get();
        const auto [want, got] = std::mismatch(wanted.begin(), wanted.end(), flash);
        if (want == wanted.end()) {
            return 0;
        }
        engine.firstMismatch =
            FlashMismatch{static_cast<std::uint32_t>(want - wanted.begin()), *want, *got};
        return engine.EngineFailure(*want > *got ? result::kFileGreater : result::kFileSmaller);
    }

    std::uint32_t Finish() {
        if (std::uint32_t rc = CloseStatusFrameNow()) {
            return rc;
        }
        engine.imageRegionRead = true;
        return 0;
    }

    void Progress(std::size_t done) {
        engine.SetProgress(static_cast<std::int32_t>(done));
        engine.ProcessEvents();
    }

    // Serial NOR: the sector erased when some bit must go from 0 to 1 (always when `erase`),
    // then its pieces that must change programmed.
    // progressBase: the programming's progress before this sector.
    std::uint32_t WriteNorSector(std::uint32_t index, bool erase, LinkMode mode,
                                 std::size_t progressBase = 0) {
        const std::uint32_t base = index * unit;
        const std::uint8_t* now = engine.readBuffer.get() + base;
        const std::uint8_t* want = wanted.data() + base;
        for (std::uint32_t i = 0; i < unit && !erase; ++i) {
            erase = (now[i] & want[i]) != want[i];
        }
        if (erase) {
            if (std::uint32_t rc = RunAndWait(
                    [&](BridgeBurst& burst) {
                        WriteEnable(burst);
                        commands.SectorErase(burst, base, AddressForm::OneWrite);
                        commands.Close(burst);
                    },
                    mode)) {
                return rc;
            }
        }
        std::vector<Piece> pieces;
        const auto page = static_cast<std::uint32_t>(chip.pageSize);
        for (std::uint32_t offset = 0; offset < unit;) {
            // A piece never crosses a page: the chip would wrap it round inside the page.
            const std::uint32_t pageEnd = (offset / page + 1) * page;
            const std::uint32_t end =
                std::min<std::uint32_t>(offset + kOnePacketData, pageEnd);
            const std::span<const std::uint8_t> data(want + offset, end - offset);
            const bool needed = erase ? !AllErased(data) : !std::equal(data.begin(), data.end(), now + offset);
            if (needed) {
                pieces.push_back({base + offset, data});
            }
            offset = end;
        }
        for (std::size_t first = 0; first < pieces.size(); first += kPiecesPerBurst) {
            const std::size_t end = std::min(pieces.size(), first + kPiecesPerBurst);
            if (std::uint32_t rc = ProgramNorPieces({pieces.data() + first, end - first}, mode)) {
                return rc;
            }
            const Piece& last = pieces[end - 1];
            Progress(progressBase + last.address + last.data.size() - base);
        }
        if (std::uint32_t rc = RunAndWait([](BridgeBurst&) {}, mode)) { // the last program
            return rc;
        }
        Progress(progressBase + unit);
        return 0;
    }

    struct Piece {
        std::uint32_t address;
        std::span<const std::uint8_t> data;
    };

    void ProgramPiece(BridgeBurst& burst, const Piece& piece) const {
        WriteEnable(burst);
        commands.PageProgram(burst, piece.address, piece.data, AddressForm::OneWrite);
        commands.Close(burst);
    }

    // Serial NOR pieces without waiting for answers between them: ahead of each a status frame
    // runs for about a piece's program time and ends in one sample. A chip still busy ignores
    // the write enable and the program after it, so a piece whose sample showed busy is
    // programmed again once the chip is ready, and the status frames grow.
    std::uint32_t ProgramNorPieces(std::span<const Piece> pieces, LinkMode mode) {
        if (mode == LinkMode::Lockstep) {
            for (const Piece& piece : pieces) {
                if (std::uint32_t rc = RunAndWait(
                        [&](BridgeBurst& burst) { ProgramPiece(burst, piece); }, mode)) {
                    return rc;
                }
            }
            return 0;
        }
        std::vector<std::uint8_t> samples(pieces.size(), 0);
        const std::vector<std::uint8_t> filler(statusFill - 1, 0xFF);
        BridgeBurst burst(port);
        CloseStatusFrame(burst);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            commands.ReadStatus(burst, statusRegister, filler);
            burst.Read(&samples[i], 1);
            commands.Close(burst);
            ProgramPiece(burst, pieces[i]);
        }
        if (engine.link.Run(burst, LinkMode::Pipelined) != 0) {
            if (std::uint32_t rc = BackInStep()) {
                return rc;
            }
            return ProgramNorPieces(pieces, LinkMode::Lockstep);
        }
        bool waited = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (statusRegister.Ready(samples[i])) {
                continue;
            }
            if (!waited) {
                if (std::uint32_t rc = RunAndWait([](BridgeBurst&) {}, mode)) {
                    return rc;
                }
                waited = true;
                statusFill = std::min(statusFill + kStatusFillStep, kLongestStatusFill);
            }
            if (std::uint32_t rc = RunAndWait(
                    [&](BridgeBurst& burst) { ProgramPiece(burst, pieces[i]); }, mode)) {
                return rc;
            }
        }
        return 0;
    }

    // DataFlash: a page that reads erased is programmed without the erase; a block whose
    // pages are all covered is erased whole where that is quicker than erasing its pages in
    // their programs, and its pages are then programmed without the erase.
    struct PageWrite {
        std::uint32_t page;
        bool erased; // the page is erased: programmed without the erase
    };
    // The pages programmed after a block's erase (none for the block's pages programmed with
    // their own erase).
    struct BlockStep {
        std::optional<std::uint32_t> erasedBlock;
        std::vector<PageWrite> pages;
    };

    std::vector<BlockStep> PlanDataFlashPages() {
        std::vector<BlockStep> plan;
        for (std::size_t next = 0; next < changed.size();) {
            const std::uint32_t block = changed[next] / kBlockPages;
            std::size_t end = next;
            while (end < changed.size() && changed[end] / kBlockPages == block) {
                ++end;
            }
            const std::span<const std::uint32_t> pages(changed.data() + next, end - next);
            next = end;
            BlockStep step;
            if (EraseBlockWhole(block, pages)) {
                step.erasedBlock = block;
                for (std::uint32_t page = block * kBlockPages; page < (block + 1) * kBlockPages;
                     ++page) {
                    written.push_back(page);
                    if (!AllErased({wanted.data() + page * unit, unit})) {
                        step.pages.push_back({page, true});
                    }
                }
            } else {
                for (std::uint32_t page : pages) {
                    step.pages.push_back({page, PageErased(page)});
                    written.push_back(page);
                }
            }
            plan.push_back(std::move(step));
        }
        return plan;
    }

    std::uint32_t WriteDataFlashPages(const std::vector<BlockStep>& plan) {
        std::vector<PageWrite> pending;
        std::size_t done = 0;
        for (const BlockStep& step : plan) {
            if (step.erasedBlock) {
                if (std::uint32_t rc = ProgramPages(pending, done)) {
                    return rc;
                }
                if (std::uint32_t rc = RunAndWait(
                        [&](BridgeBurst& burst) {
                            commands.BlockErase(burst, *step.erasedBlock * kBlockPages * unit);
                            commands.Close(burst);
                        },
                        LinkMode::Pipelined)) {
                    return rc;
                }
            }
            pending.insert(pending.end(), step.pages.begin(), step.pages.end());
        }
        return ProgramPages(pending, done);
    }

    bool PageErased(std::uint32_t page) const {
        return AllErased({engine.readBuffer.get() + page * unit, unit});
    }

    // Whether the block is better erased whole than page by page, by the typical times.
    bool EraseBlockWhole(std::uint32_t block, std::span<const std::uint32_t> changedPages) const {
        if ((block + 1) * kBlockPages > units) {
            return false; // pages outside the image's region would be erased unread
        }
        std::uint32_t byPages = 0;
        for (std::uint32_t page : changedPages) {
            byPages += PageErased(page) ? kProgramUs : kErasingProgramUs;
        }
        std::uint32_t whole = kBlockEraseUs;
        for (std::uint32_t page = block * kBlockPages; page < (block + 1) * kBlockPages; ++page) {
            whole += AllErased({wanted.data() + page * unit, unit}) ? 0 : kProgramUs;
        }
        return whole < byPages;
    }

    // The pages in bursts; `pages` is emptied. done: pages programmed so far, for progress.
    std::uint32_t ProgramPages(std::vector<PageWrite>& pages, std::size_t& done) {
        for (std::size_t first = 0; first < pages.size(); first += kPagesPerBurst) {
            const std::size_t end = std::min(pages.size(), first + kPagesPerBurst);
            if (std::uint32_t rc = ProgramPageBurst({pages.data() + first, end - first})) {
                return rc;
            }
            done += end - first;
            Progress(done * unit);
        }
        pages.clear();
        return 0;
    }

    // Each page's buffer is loaded while the page before programs from the other one; ahead of
    // each program a status frame lasts about that program's time and ends in one sample. A
    // chip still busy ignores the program, and may ignore the loading of the buffer that is in
    // use, so from the first page whose sample showed busy on the pages are programmed again,
    // in lockstep and with the erase (a page spoilt by a stale buffer needs it).
    std::uint32_t ProgramPageBurst(std::span<const PageWrite> pages) {
        std::vector<std::uint8_t> samples(pages.size(), 0);
        BridgeBurst burst(port);
        CloseStatusFrame(burst);
        LoadBuffer(burst, BufferFor(0), pages[0].page);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::size_t fill =
                i == 0 ? 0 : (pages[i - 1].erased ? fillAfterProgram : fillAfterErasingProgram);
            commands.ReadStatus(burst, statusRegister, std::vector<std::uint8_t>(fill, 0xFF));
            burst.Read(&samples[i], 1);
            commands.Close(burst);
            const std::uint32_t address = pages[i].page * unit;
            if (pages[i].erased) {
                commands.BufferToErasedPage(burst, BufferFor(i), address);
            } else {
                commands.BufferToPage(burst, BufferFor(i), address);
            }
            commands.Close(burst);
            if (i + 1 < pages.size()) {
                LoadBuffer(burst, BufferFor(i + 1), pages[i + 1].page);
            }
        }
        std::vector<std::uint32_t> again;
        const auto pageNumbers = [&](std::size_t from) {
            for (std::size_t i = from; i < pages.size(); ++i) {
                again.push_back(pages[i].page);
            }
        };
        if (engine.link.Run(burst, LinkMode::Pipelined) != 0) {
            if (std::uint32_t rc = BackInStep()) {
                return rc;
            }
            pageNumbers(0);
            return ProgramDataFlashPages(again, LinkMode::Lockstep);
        }
        const auto busy = std::find_if(samples.begin(), samples.end(), [&](std::uint8_t sample) {
            return !statusRegister.Ready(sample);
        });
        if (std::uint32_t rc = RunAndWait([](BridgeBurst&) {}, LinkMode::Pipelined)) {
            return rc;
        }
        if (busy == samples.end()) {
            return 0;
        }
        const auto from = static_cast<std::size_t>(busy - samples.begin());
        if (from > 0) {
            std::size_t& fill = pages[from - 1].erased ? fillAfterProgram : fillAfterErasingProgram;
            fill = std::min(fill + fill / 4, kLongestFill);
        }
        pageNumbers(from);
        return ProgramDataFlashPages(again, LinkMode::Lockstep);
    }

    // DataFlash: each page goes into one of the chip's two buffers, in frames of one packet,
    // while the page before programs from the other; then it is programmed with its built-in
    // erase.
    std::uint32_t ProgramDataFlashPages(const std::vector<std::uint32_t>& pages, LinkMode mode) {
        BridgeBurst first(port);
        CloseStatusFrame(first);
        LoadBuffer(first, BufferFor(0), pages[0]);
        if (std::uint32_t rc = RunWithFallback(first, mode)) {
            return rc;
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const auto program = [&](BridgeBurst& burst) {
                commands.BufferToPage(burst, BufferFor(i), pages[i] * unit);
                commands.Close(burst);
                if (i + 1 < pages.size()) {
                    LoadBuffer(burst, BufferFor(i + 1), pages[i + 1]);
                }
            };
            // Done again, the page's own buffer is loaded afresh: the failed burst may have
            // left it short.
            const auto again = [&](BridgeBurst& burst) {
                LoadBuffer(burst, BufferFor(i), pages[i]);
                program(burst);
            };
            if (std::uint32_t rc = RunAndWait(program, mode, again)) {
                return rc;
            }
            Progress((i + 1) * unit);
        }
        return 0;
    }

    void LoadBuffer(BridgeBurst& burst, int buffer, std::uint32_t page) const {
        const std::uint8_t* data = wanted.data() + page * unit;
        for (std::uint32_t offset = 0; offset < unit; offset += kOnePacketData) {
            const std::uint32_t count = std::min<std::uint32_t>(kOnePacketData, unit - offset);
            commands.BufferWrite(burst, buffer, offset, {data + offset, count});
            commands.Close(burst);
        }
    }

    void WriteEnable(BridgeBurst& burst) const {
        commands.WriteEnable(burst);
        commands.Close(burst);
    }

    // A burst without a wait; pipelined, a failure is carried out again in lockstep once the
    // link is back in step and the chip ready.
    std::uint32_t RunWithFallback(const BridgeBurst& burst, LinkMode mode) {
        const std::uint32_t rc = engine.link.Run(burst, mode);
        if (rc == 0 || mode == LinkMode::Lockstep || rc == result::kStopRequested) {
            return rc;
        }
        if (std::uint32_t waited = BackInStep()) {
            return waited;
        }
        BridgeBurst again(port);
        CloseStatusFrame(again);
        again.Append(burst);
        return engine.link.Run(again);
    }

    // After a pipelined burst that failed: the link in step, chip select high, the chip ready.
    std::uint32_t BackInStep() {
        if (engine.StopRequested()) {
            return engine.EngineFailure(result::kStopRequested);
        }
        engine.link.Resynchronise();
        statusFrameOpen = true; // the failed burst may have left a frame open
        return RunAndWaitIn(LinkMode::Lockstep, [](BridgeBurst&) {});
    }

    // Flash commands that leave the chip busy, then the wait: the status frame opens in the
    // same burst and stays open, one read per further poll; the next burst closes it.
    // Pipelined, a failure anywhere ends the burst, and `again` (the same commands unless
    // given) is carried out in lockstep once the link is back in step and the chip ready.
    std::uint32_t RunAndWait(const Commands& flashCommands, LinkMode mode,
                             const Commands& again = nullptr) {
        if (mode == LinkMode::Lockstep) {
            return RunAndWaitIn(LinkMode::Lockstep, flashCommands);
        }
        const std::uint32_t rc = RunAndWaitIn(LinkMode::Pipelined, flashCommands);
        if (rc == 0 || rc == result::kFlashStayedBusy || rc == result::kStopRequested) {
            return rc;
        }
        if (std::uint32_t waited = BackInStep()) {
            return waited;
        }
        return RunAndWaitIn(LinkMode::Lockstep, again ? again : flashCommands);
    }

    std::uint32_t RunAndWaitIn(LinkMode linkMode, const Commands& flashCommands) {
        BridgeBurst burst(port);
        CloseStatusFrame(burst);
        flashCommands(burst);
        commands.ReadStatus(burst, statusRegister);
        statusFrameOpen = true;
        return engine.RunAndWaitInStatusFrame(burst, port, chip.family, linkMode);
    }

    void CloseStatusFrame(BridgeBurst& burst) {
        if (statusFrameOpen) {
            commands.Close(burst);
            statusFrameOpen = false;
        }
    }

    std::uint32_t CloseStatusFrameNow() {
        BridgeBurst burst(port);
        CloseStatusFrame(burst);
        return burst.Empty() ? 0 : engine.link.Run(burst);
    }

    spartanConfig& engine;
    const std::uint8_t port;
    const FlashIdentity& chip;
    const FlashCommands commands;
    const FlashStatusRegister& statusRegister;
    const bool nor;
    const std::uint32_t unit;
    const std::uint32_t length;
    const std::uint32_t units;
    const std::uint32_t covered;
    std::vector<std::uint8_t> wanted;
    std::vector<std::uint32_t> changed;
    std::vector<std::uint32_t> written; // the units erased or programmed, in address order
    std::size_t fillAfterProgram = kFillAfterProgram;
    std::size_t fillAfterErasingProgram = kFillAfterErasingProgram;
    bool statusFrameOpen = false;
    std::size_t statusFill = kStatusFill;
};

std::uint32_t spartanConfig::UpdateFlash(std::uint8_t port, const FlashIdentity& chip) {
    imageRegionRead = false;
    lastUpdate.reset();
    UpdateJob job(*this, port, chip, static_cast<std::uint32_t>(std::max(fileLength, 0)));
    if (std::uint32_t rc = job.Run()) {
        return rc;
    }
    if (std::uint32_t rc = ReleaseFlashBus(port)) {
        return rc;
    }
    EnterStage(FlashStage::Idle);
    return 0;
}
