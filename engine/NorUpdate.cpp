// The update procedure on serial NOR: a changed sector erased only where a bit must go from 0
// to 1, and its pieces programmed in bursts, each behind a status frame.
#include "UpdateJob.h"

#include <algorithm>

namespace {

// Program pieces a burst: a quarter of a 64 KiB sector.
constexpr std::size_t kPiecesPerBurst = 256;
// The status frame grows by this step, up to the longest, each time a burst finds the chip busy.
constexpr std::size_t kStatusFillStep = 16;
constexpr std::size_t kLongestStatusFill = 512;

} // namespace

// Brings one unit to its wanted bytes: erases when asked or when some wanted 1 bit is 0 now, then
// programs only the pieces that must change, in bursts, and reports progress from progressBase.
std::uint32_t spartanConfig::UpdateJob::WriteNorSector(std::uint32_t index, bool erase, bool single,
                                                       std::size_t progressBase) {
    const std::uint32_t base = UnitAddress(index);
    const std::span<const std::uint8_t> now = Now(index);
    const std::span<const std::uint8_t> want = Wanted(index);
    // The scan stops once erase is set. Example: now 0x0F and want 0x1F give 0x0F != 0x1F, so an
    // erase is needed.
    for (std::uint32_t i = 0; i < unit && !erase; ++i) {
        erase = (now[i] & want[i]) != want[i];
    }
    if (erase) {
        if (std::uint32_t rc = runner.RunAndWait(
                [&](BridgeBurst& burst) {
                    WriteEnable(burst);
                    commands.SectorErase(burst, base, AddressForm::OneWrite);
                    commands.Close(burst);
                },
                single)) {
            return rc;
        }
    }
    std::vector<Piece> pieces;
    const auto page = static_cast<std::uint32_t>(chip.pageSize);
    for (std::uint32_t offset = 0; offset < unit;) {
        // A piece never crosses a page: the chip would wrap it round inside the page.
        const std::uint32_t pageEnd = (offset / page + 1) * page;
        // A piece ends at the packet limit or at the page end, whichever comes first; with a
        // 256-byte page and offset 200, end is at most 256.
        const std::uint32_t end = std::min<std::uint32_t>(offset + kOnePacketData, pageEnd);
        const auto data = want.subspan(offset, end - offset);
        // After an erase, only pieces that are not wholly erased need programming; without an
        // erase, only pieces that differ from the current contents.
        const bool needed =
            erase ? !AllErased(data) : !std::equal(data.begin(), data.end(), now.begin() + offset);
        if (needed) {
            pieces.push_back({base + offset, data});
        }
        offset = end;
    }
    // Bursts hold at most kPiecesPerBurst pieces; after each one, progress is the end of its last
    // piece relative to the unit's base.
    for (std::size_t first = 0; first < pieces.size(); first += kPiecesPerBurst) {
        const std::size_t end = std::min(pieces.size(), first + kPiecesPerBurst);
        if (std::uint32_t rc = ProgramNorPieces({pieces.data() + first, end - first}, single)) {
            return rc;
        }
        const Piece& last = pieces[end - 1];
        Progress(progressBase + last.address + last.data.size() - base);
    }
    if (std::uint32_t rc = runner.WaitForChip(single)) { // the last program
        return rc;
    }
    Progress(progressBase + unit);
    return 0;
}

void spartanConfig::UpdateJob::ProgramPiece(BridgeBurst& burst, const Piece& piece) const {
    WriteEnable(burst);
    commands.PageProgram(burst, piece.address, piece.data, AddressForm::OneWrite);
    commands.Close(burst);
}

void spartanConfig::UpdateJob::WriteEnable(BridgeBurst& burst) const {
    commands.WriteEnable(burst);
    commands.Close(burst);
}

// Pipelined path: before each piece the burst samples the status register into samples[i], so a
// sample shows whether the chip was still busy when that piece was sent; a piece whose sample was
// not ready is programmed again on its own.
std::uint32_t spartanConfig::UpdateJob::ProgramNorPieces(std::span<const Piece> pieces,
                                                         bool single) {
    if (single) {
        for (const Piece& piece : pieces) {
            if (std::uint32_t rc = runner.RunAndWait(
                    [&](BridgeBurst& burst) { ProgramPiece(burst, piece); }, true)) {
                return rc;
            }
        }
        return 0;
    }
    std::vector<std::uint8_t> samples(pieces.size(), 0);
    // Together with the one read byte, the filler makes each status frame statusFill bytes long.
    const std::vector<std::uint8_t> filler(statusFill - 1, 0xFF);
    BridgeBurst burst = runner.Begin();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        commands.ReadStatus(burst, runner.Status(), filler);
        burst.Read(&samples[i], 1);
        commands.Close(burst);
        ProgramPiece(burst, pieces[i]);
    }
    // If the pipelined run fails, the link is brought back in step and the whole group is redone
    // one piece at a time.
    if (runner.TryPipelined(burst) != 0) {
        if (std::uint32_t rc = runner.BackInStep()) {
            return rc;
        }
        return ProgramNorPieces(pieces, true);
    }
    bool waited = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (runner.Status().Ready(samples[i])) {
            continue;
        }
        // Only the first busy sample waits for the chip and lengthens the status frame for later
        // bursts.
        if (!waited) {
            if (std::uint32_t rc = runner.WaitForChip()) {
                return rc;
            }
            waited = true;
            statusFill = std::min(statusFill + kStatusFillStep, kLongestStatusFill);
        }
        if (std::uint32_t rc =
                runner.RunAndWait([&](BridgeBurst& burst) { ProgramPiece(burst, pieces[i]); })) {
            return rc;
        }
    }
    return 0;
}
