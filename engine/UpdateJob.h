// The update procedure behind --fast, images at addresses and the erase of a range: read what
// the images cover, then erase and program only the units that differ from them, and read back
// what was written.
//
// Units: a serial NOR chip is erased by sectors, a DataFlash page is programmed on its own, so
// the units are sectors and pages (the chip row's UpdateUnit). The plan starts from the regions
// the images fill: the units they cover are read first (reads cannot change the flash); what
// they must hold afterwards is the images, and outside them what they held, so a partly covered
// unit keeps its other bytes and a unit no image touches is never written. Nothing is erased that
// need not be: a sector that only needs bits cleared is programmed without its erase, a DataFlash
// page that reads erased without the page's built-in erase, and a DataFlash block whose pages are
// all covered is erased whole where the typical times make that quicker. Each command set's writing
// is in one file: NorUpdate.cpp, DataFlashUpdate.cpp; the bursts go through the runner
// (BurstRunner.h).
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
// Failure: a burst with an answer that fails its check is done again one exchange at a time (the
// runner); a written unit that reads back wrong is written once more one exchange at a time.
// Only then does a failure end the run, with its code.
//
// The job takes what it needs as arguments and returns what it found; it writes no field of the
// engine, whose notifications it uses to report.
#pragma once

#include "BridgeBurst.h"
#include "BurstRunner.h"
#include "FlashCommands.h"
#include "spartanConfig.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct UpdateRequest {
    // None overlapping (where they did, the later would win); each is cut where the chip ends.
    std::span<const FlashRegion> images;
    // Where the flash as read goes, at its own addresses: at least up to the last covered unit.
    std::span<std::uint8_t> flash;
    // Given the flash from address 0 to the end of the last covered unit before any write (all
    // of it is then read); may be empty.
    BackupSink backup;
    // The part guard (PartGuard.h): once the covered units are read, before the backup and any
    // erase, a configuration for another part than the flash's is refused (result::kOtherPart).
    bool refuseOtherPart = false;
};

struct UpdateResult {
    std::uint32_t result = 0;
    // What was read before anything was written (in the request's flash, at their addresses):
    // the covered units, in runs of neighbours. Complete once `update` is set.
    std::vector<FlashRange> read;
    std::optional<FlashUpdate> update;     // once the covered units were read
    std::optional<FlashMismatch> mismatch; // a unit still wrong after it was written again
    bool backupFailed = false;             // the backup refused: nothing was written
    std::optional<PartChange> partChange;  // the part guard refused the image: nothing was written
};

class spartanConfig::UpdateJob {
public:
    UpdateJob(spartanConfig& reports, BurstRunner& runner, const FlashIdentity& chip)
        : reports(reports), runner(runner), commands(runner.Flash()), chip(chip),
          nor(!chip.IsDataFlash()), unit(chip.UpdateUnit()) {}

    UpdateResult Run(const UpdateRequest& request);

    // The status frame ahead of each serial NOR piece: bytes written (opcode included) before
    // its sample, a little over a piece's typical program time (60 bytes, 0.16 ms). Ahead of
    // each DataFlash page: filler bytes before its sample, so that with the next page's buffer
    // loaded meanwhile the frame lasts a little over the page program before it. Both at a
    // 4 MHz bus; they grow each time a burst finds the chip busy.
    static constexpr std::size_t kStatusFill = 72;
    static constexpr std::size_t kFillAfterProgram = 288;
    static constexpr std::size_t kFillAfterErasingProgram = 5'900;

private:
    static bool AllErased(std::span<const std::uint8_t> bytes);

    // The covered units, and what they must hold.
    void Plan(std::span<const FlashRegion> images);
    std::uint32_t UnitAddress(std::uint32_t index) const { return index * unit; }
    bool Covered(std::uint32_t index) const;
    // Runs of neighbouring units among `units` (sorted), as flash ranges.
    std::vector<FlashRange> Runs(std::span<const std::uint32_t> units) const;
    // Reads the runs; progress counts on from progressBase.
    std::uint32_t ReadRuns(std::span<const FlashRange> runs, std::uint32_t progressBase,
                           bool single = false);
    // The unit as the flash holds it (as last read), and as it must.
    std::span<const std::uint8_t> Now(std::uint32_t index) const;
    std::span<const std::uint8_t> Wanted(std::uint32_t index) const;
    bool UnitHoldsWanted(std::uint32_t index) const;

    // The part guard, on the flash as read and the image at address 0 (PartGuard.cpp).
    std::optional<PartChange> CheckPart() const;

    std::uint32_t ReadUnits(std::uint32_t first, std::uint32_t count, std::uint32_t progressBase,
                            bool single = false);
    void FindChangedUnits(UpdateResult& found);
    std::uint32_t WriteChangedUnits();
    // Every written unit read back and compared with what it must hold; one that differs is
    // written again one exchange at a time and read again.
    std::uint32_t ReadBackWrittenUnits(UpdateResult& found);
    void Progress(std::size_t done);

    // Serial NOR (NorUpdate.cpp): the sector erased when some bit must go from 0 to 1 (always
    // when `erase`), then its pieces that must change programmed. progressBase: the
    // programming's progress before this sector.
    std::uint32_t WriteNorSector(std::uint32_t index, bool erase, bool single,
                                 std::size_t progressBase = 0);

    struct Piece {
        std::uint32_t address;
        std::span<const std::uint8_t> data;
    };

    void ProgramPiece(BridgeBurst& burst, const Piece& piece) const;
    void WriteEnable(BridgeBurst& burst) const;

    // Serial NOR pieces without waiting for answers between them: ahead of each a status frame
    // runs for about a piece's program time and ends in one sample. A chip still busy ignores
    // the write enable and the program after it, so a piece whose sample showed busy is
    // programmed again once the chip is ready, and the status frames grow.
    std::uint32_t ProgramNorPieces(std::span<const Piece> pieces, bool single);

    // DataFlash (DataFlashUpdate.cpp): a page that reads erased is programmed without the
    // erase; a block whose pages are all covered is erased whole where that is quicker than
    // erasing its pages in their programs, and its pages are then programmed without the erase.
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
    // one exchange at a time and with the erase (a page spoilt by a stale buffer needs it).
    std::uint32_t ProgramPageBurst(std::span<const PageWrite> pages);

    // DataFlash: each page goes into one of the chip's two buffers, in frames of one packet,
    // while the page before programs from the other; then it is programmed with its built-in
    // erase.
    std::uint32_t ProgramDataFlashPages(const std::vector<std::uint32_t>& pages, bool single);
    void LoadBuffer(BridgeBurst& burst, int buffer, std::uint32_t page) const;

    spartanConfig& reports;
    BurstRunner& runner;
    const FlashCommands& commands;
    const FlashIdentity& chip;
    const bool nor;
    const std::uint32_t unit;
    std::span<std::uint8_t> flash;        // the flash as read, at its own addresses
    std::span<const FlashRegion> planned; // the images
    std::vector<std::uint32_t> units;     // the covered units, in address order
    // What the covered units must hold, at their own addresses (other units: unused).
    std::vector<std::uint8_t> wanted;
    std::vector<std::uint32_t> changed;
    std::vector<std::uint32_t> written; // the units erased or programmed, in address order
    // Filler of the status frames that wait for the chip, as tuned so far.
    std::size_t statusFill = kStatusFill;
    std::size_t fillAfterProgram = kFillAfterProgram;
    std::size_t fillAfterErasingProgram = kFillAfterErasingProgram;
};
