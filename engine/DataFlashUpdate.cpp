// The update procedure on DataFlash: the changed pages programmed through the chip's two
// buffers, erased page by page or a block at a time, whichever the typical times favour.
#include "UpdateJob.h"

namespace {

// Typical datasheet times in microseconds, to choose between erasing a block of pages whole
// and erasing its pages one by one in their programs.
constexpr std::uint32_t kProgramUs = 2'000;         // buffer to an erased page
constexpr std::uint32_t kErasingProgramUs = 14'000; // buffer to page with its built-in erase
constexpr std::uint32_t kBlockEraseUs = 45'000;
// Pages programmed a burst.
constexpr std::size_t kPagesPerBurst = 64;
// The status frames grow by a quarter, up to the longest, each time a burst finds the chip busy.
constexpr std::size_t kLongestFill = 32'768;

int BufferFor(std::size_t index) {
    return index % 2 == 0 ? 1 : 2;
}

} // namespace

std::vector<spartanConfig::UpdateJob::BlockStep> spartanConfig::UpdateJob::PlanDataFlashPages() {
    const std::uint32_t blockPages = chip.PagesPerBlock();
    std::vector<BlockStep> plan;
    for (std::size_t next = 0; next < changed.size();) {
        const std::uint32_t block = changed[next] / blockPages;
        std::size_t end = next;
        while (end < changed.size() && changed[end] / blockPages == block) {
            ++end;
        }
        const std::span<const std::uint32_t> pages(changed.data() + next, end - next);
        next = end;
        BlockStep step;
        if (EraseBlockWhole(block, pages)) {
            step.erasedBlock = block;
            for (std::uint32_t page = block * blockPages; page < (block + 1) * blockPages; ++page) {
                written.push_back(page);
                if (!AllErased(Wanted(page))) {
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

std::uint32_t spartanConfig::UpdateJob::WriteDataFlashPages(const std::vector<BlockStep>& plan) {
    std::vector<PageWrite> pending;
    std::size_t done = 0;
    for (const BlockStep& step : plan) {
        if (step.erasedBlock) {
            if (std::uint32_t rc = ProgramPages(pending, done)) {
                return rc;
            }
            if (std::uint32_t rc = runner.RunAndWait([&](BridgeBurst& burst) {
                    commands.BlockErase(burst,
                                        UnitAddress(*step.erasedBlock * chip.PagesPerBlock()));
                    commands.Close(burst);
                })) {
                return rc;
            }
        }
        pending.insert(pending.end(), step.pages.begin(), step.pages.end());
    }
    return ProgramPages(pending, done);
}

bool spartanConfig::UpdateJob::PageErased(std::uint32_t page) const {
    return AllErased(Now(page));
}

// Whether the block is better erased whole than page by page, by the typical times.
bool spartanConfig::UpdateJob::EraseBlockWhole(std::uint32_t block,
                                               std::span<const std::uint32_t> changedPages) const {
    const std::uint32_t blockPages = chip.PagesPerBlock();
    for (std::uint32_t page = block * blockPages; page < (block + 1) * blockPages; ++page) {
        if (!Covered(page)) {
            return false; // a page outside the covered units would be erased unread
        }
    }
    std::uint32_t byPages = 0;
    for (std::uint32_t page : changedPages) {
        byPages += PageErased(page) ? kProgramUs : kErasingProgramUs;
    }
    std::uint32_t whole = kBlockEraseUs;
    for (std::uint32_t page = block * blockPages; page < (block + 1) * blockPages; ++page) {
        whole += AllErased(Wanted(page)) ? 0 : kProgramUs;
    }
    return whole < byPages;
}

// The pages in bursts; `pages` is emptied. done: pages programmed so far, for progress.
std::uint32_t spartanConfig::UpdateJob::ProgramPages(std::vector<PageWrite>& pages,
                                                     std::size_t& done) {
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
std::uint32_t spartanConfig::UpdateJob::ProgramPageBurst(std::span<const PageWrite> pages) {
    std::vector<std::uint8_t> samples(pages.size(), 0);
    BridgeBurst burst = runner.Begin();
    LoadBuffer(burst, BufferFor(0), pages[0].page);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t fill =
            i == 0 ? 0 : (pages[i - 1].erased ? fillAfterProgram : fillAfterErasingProgram);
        commands.ReadStatus(burst, runner.Status(), std::vector<std::uint8_t>(fill, 0xFF));
        burst.Read(&samples[i], 1);
        commands.Close(burst);
        const std::uint32_t address = UnitAddress(pages[i].page);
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
    // The pages from `from` on, to be programmed again one exchange at a time.
    const auto pagesFrom = [&](std::size_t from) {
        std::vector<std::uint32_t> numbers;
        for (std::size_t i = from; i < pages.size(); ++i) {
            numbers.push_back(pages[i].page);
        }
        return numbers;
    };
    if (runner.TryPipelined(burst) != 0) {
        if (std::uint32_t rc = runner.BackInStep()) {
            return rc;
        }
        return ProgramDataFlashPages(pagesFrom(0), true);
    }
    const auto busy = std::find_if(samples.begin(), samples.end(), [&](std::uint8_t sample) {
        return !runner.Status().Ready(sample);
    });
    if (std::uint32_t rc = runner.WaitForChip()) {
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
    return ProgramDataFlashPages(pagesFrom(from), true);
}

// DataFlash: each page goes into one of the chip's two buffers, in frames of one packet,
// while the page before programs from the other; then it is programmed with its built-in
// erase.
std::uint32_t
spartanConfig::UpdateJob::ProgramDataFlashPages(const std::vector<std::uint32_t>& pages,
                                                bool single) {
    BridgeBurst first = runner.Begin();
    LoadBuffer(first, BufferFor(0), pages[0]);
    if (std::uint32_t rc = runner.Run(first, single)) {
        return rc;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto program = [&](BridgeBurst& burst) {
            commands.BufferToPage(burst, BufferFor(i), UnitAddress(pages[i]));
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
        if (std::uint32_t rc = runner.RunAndWait(program, single, again)) {
            return rc;
        }
        Progress((i + 1) * unit);
    }
    return 0;
}

void spartanConfig::UpdateJob::LoadBuffer(BridgeBurst& burst, int buffer,
                                          std::uint32_t page) const {
    const std::uint8_t* data = Wanted(page).data();
    for (std::uint32_t offset = 0; offset < unit; offset += kOnePacketData) {
        const std::uint32_t count = std::min<std::uint32_t>(kOnePacketData, unit - offset);
        commands.BufferWrite(burst, buffer, offset, {data + offset, count});
        commands.Close(burst);
    }
}
