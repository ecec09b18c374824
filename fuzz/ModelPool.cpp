/*
 * Keeps one board model for each chip, page-size choice, busy-poll count and slot in a static map,
 * built in place, and hands the same model out again on later calls. Before reuse, AsBuilt clears
 * faults, erases the start of flash and power-cycles. A DataFlash whose page-size setting came
 * through the power cycle as the other one is destroyed and rebuilt from the options, with
 * transcript and image cleared.
 */
#include "ModelPool.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace fuzzpool {
namespace {

using Key = std::tuple<std::string, bool, int, int>;

bool AsBuilt(sim::BoardModel& model, bool powerOfTwoPages, std::uint32_t erase) {
    const std::uint32_t size = std::min(model.Flash().Model().size, erase);
    // Kept between calls so the erased buffer is not allocated afresh each time; the size is
    // capped at the chip, so the default erase count covers the whole flash.
    static std::vector<std::uint8_t> erased;
    erased.assign(size, 0xFF);
    model.ClearFaults();
    model.SetFlash(erased, 0);
    model.PowerCycle();
    const bool dataFlash = model.Flash().Model().family == sim::ChipFamily::DataFlash;
    return !dataFlash || model.Flash().PowerOfTwoPages() == powerOfTwoPages;
}

} // namespace

sim::BoardModel& Model(const sim::BoardOptions& given, int slot, bool fresh, std::uint32_t erase) {
    static std::map<Key, std::optional<sim::BoardModel>> pool; // built in place
    sim::BoardOptions options = given;
    options.keepTranscript = false;
    options.transcriptPath.clear();
    options.image.clear();
    // An unset page size is keyed the same as false.
    const bool powerOfTwo = options.powerOfTwoPages.value_or(false);
    std::optional<sim::BoardModel>& model =
        pool[Key{options.chip, powerOfTwo, options.busyPolls, slot}];
    if (fresh || !model || !AsBuilt(*model, powerOfTwo, erase)) {
        model.reset();
        model.emplace(options);
    }
    return *model;
}

} // namespace fuzzpool
