// The pipelined method's programming ("--fast"): read what the image covers, then erase and
// program only the units that differ from it, and read back what was written.
//
// Units: a serial NOR chip is erased by 64 KiB sectors, a DataFlash page is programmed on its
// own, so the units are sectors and pages. The covered units are read first (reads cannot
// change the flash); what they must hold afterwards is the image, and outside the image what
// they held, so a partly covered unit keeps its other bytes. Nothing is erased that need not
// be: a sector that only needs bits cleared is programmed without its erase, a DataFlash page
// that reads erased without the page's built-in erase, and a DataFlash block whose pages are
// all covered is erased whole where the typical times make that quicker.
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
#pragma once

#include "BridgeBurst.h"
#include "BridgeLink.h"
#include "FlashCommands.h"
#include "spartanConfig.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class spartanConfig::UpdateJob {
public:
    UpdateJob(spartanConfig& engine, std::uint8_t port, const FlashIdentity& chip,
              std::uint32_t length)
        : engine(engine), port(port), chip(chip), commands(port, FrameShape::Packed),
          statusRegister(StatusRegisterOf(chip)), nor(!chip.IsDataFlash()),
          unit(static_cast<std::uint32_t>(nor ? chip.sectorSize : chip.pageSize)),
          length(std::min(length, static_cast<std::uint32_t>(chip.size))),
          units((this->length + unit - 1) / unit), covered(units * unit) {}

    std::uint32_t Run();

    // The status frame ahead of each serial NOR piece: bytes written (opcode included) before
    // its sample, a little over a piece's typical program time (60 bytes, 0.16 ms). Ahead of
    // each DataFlash page: filler bytes before its sample, so that with the next page's buffer
    // loaded meanwhile the frame lasts a little over the page program before it. Both at a
    // 4 MHz bus; they grow each time a burst finds the chip busy.
    static constexpr std::size_t kStatusFill = 72;
    static constexpr std::size_t kFillAfterProgram = 288;
    static constexpr std::size_t kFillAfterErasingProgram = 5'900;

private:
    using Commands = std::function<void(BridgeBurst&)>;

    static bool AllErased(std::span<const std::uint8_t> bytes);

    std::uint32_t ReadCovered();

    // [address, address + count) of the flash into readBuffer at the same offset, pipelined;
    // a burst that fails is read again in lockstep. progressBase: progress before it.
    std::uint32_t ReadRange(std::uint32_t address, std::uint32_t count, std::uint32_t progressBase,
                            LinkMode mode = LinkMode::Pipelined);

    // What the covered units must hold, and which of them do not.
    void FindChangedUnits();

    std::uint32_t WriteChangedUnits();

    // Every written unit read back into readBuffer and compared with what it must hold; one
    // that differs is written again in lockstep and read again.
    std::uint32_t ReadBackChangedUnits();

    bool UnitHoldsWanted(std::uint32_t index) const;

    // The whole covered region as read against what it must hold: the image, and outside it
    // the bytes that were there.
    std::uint32_t CompareCovered();

    std::uint32_t Finish();

    void Progress(std::size_t done);

    // Serial NOR: the sector erased when some bit must go from 0 to 1 (always when `erase`),
    // then its pieces that must change programmed.
    // progressBase: the programming's progress before this sector.
    std::uint32_t WriteNorSector(std::uint32_t index, bool erase, LinkMode mode,
                                 std::size_t progressBase = 0);

    struct Piece {
        std::uint32_t address;
        std::span<const std::uint8_t> data;
    };

    void ProgramPiece(BridgeBurst& burst, const Piece& piece) const;

    // Serial NOR pieces without waiting for answers between them: ahead of each a status frame
    // runs for about a piece's program time and ends in one sample. A chip still busy ignores
    // the write enable and the program after it, so a piece whose sample showed busy is
    // programmed again once the chip is ready, and the status frames grow.
    std::uint32_t ProgramNorPieces(std::span<const Piece> pieces, LinkMode mode);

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

    std::vector<BlockStep> PlanDataFlashPages();

    std::uint32_t WriteDataFlashPages(const std::vector<BlockStep>& plan);

    bool PageErased(std::uint32_t page) const;

    // Whether the block is better erased whole than page by page, by the typical times.
    bool EraseBlockWhole(std::uint32_t block, std::span<const std::uint32_t> changedPages) const;

    // The pages in bursts; `pages` is emptied. done: pages programmed so far, for progress.
    std::uint32_t ProgramPages(std::vector<PageWrite>& pages, std::size_t& done);

    // Each page's buffer is loaded while the page before programs from the other one; ahead of
    // each program a status frame lasts about that program's time and ends in one sample. A
    // chip still busy ignores the program, and may ignore the loading of the buffer that is in
    // use, so from the first page whose sample showed busy on the pages are programmed again,
    // in lockstep and with the erase (a page spoilt by a stale buffer needs it).
    std::uint32_t ProgramPageBurst(std::span<const PageWrite> pages);

    // DataFlash: each page goes into one of the chip's two buffers, in frames of one packet,
    // while the page before programs from the other; then it is programmed with its built-in
    // erase.
    std::uint32_t ProgramDataFlashPages(const std::vector<std::uint32_t>& pages, LinkMode mode);

    void LoadBuffer(BridgeBurst& burst, int buffer, std::uint32_t page) const;

    void WriteEnable(BridgeBurst& burst) const;

    // A burst without a wait; pipelined, a failure is carried out again in lockstep once the
    // link is back in step and the chip ready.
    std::uint32_t RunWithFallback(const BridgeBurst& burst, LinkMode mode);

    // After a pipelined burst that failed: the link in step, chip select high, the chip ready.
    std::uint32_t BackInStep();

    // Flash commands that leave the chip busy, then the wait: the status frame opens in the
    // same burst and stays open, one read per further poll; the next burst closes it.
    // Pipelined, a failure anywhere ends the burst, and `again` (the same commands unless
    // given) is carried out in lockstep once the link is back in step and the chip ready.
    std::uint32_t RunAndWait(const Commands& flashCommands, LinkMode mode,
                             const Commands& again = nullptr);

    std::uint32_t RunAndWaitIn(LinkMode linkMode, const Commands& flashCommands);

    void CloseStatusFrame(BridgeBurst& burst);

    std::uint32_t CloseStatusFrameNow();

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
    // Filler of the status frames that wait for the chip, as tuned so far.
    std::size_t statusFill = kStatusFill;
    std::size_t fillAfterProgram = kFillAfterProgram;
    std::size_t fillAfterErasingProgram = kFillAfterErasingProgram;
    bool statusFrameOpen = false;
};
