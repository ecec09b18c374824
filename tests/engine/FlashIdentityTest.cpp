// The chip table's names: each identity is named by the family that answers with it. The
// virtual board's chip models were written from the parts' datasheets on their own, so the
// part each of them follows must carry the name the engine gives its identity.
#include "EngineTestSupport.h"

#include "sim/ChipModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace enginetest {
namespace {

class ChipName : public ::testing::TestWithParam<std::string> {};

TEST_P(ChipName, IsThePartTheVirtualChipFollows) {
    const sim::ChipModel& model = *sim::FindChip(GetParam());
    const FlashIdentity* row = FindFlashIdentity(PackFlashIdentity(model.identity));
    ASSERT_NE(row, nullptr);
    EXPECT_NE(std::string(model.part).find(row->name), std::string::npos)
        << "the engine calls " << GetParam() << " (" << model.part << ") " << row->name;
}

INSTANTIATE_TEST_SUITE_P(EveryVirtualChip, ChipName, ::testing::ValuesIn(sim::ChipNames()),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace enginetest
