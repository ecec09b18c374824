// Bridges that answer oddly: answers of the wrong length, in pieces with pauses, with bytes
// before or after them, or so late that they arrive after the exchange gave up. An answer is
// taken only when it is whole and well formed, and what one exchange leaves on the line never
// becomes the next exchange's answer.
#include "FaultCases.h"
#include "FaultsSupport.h"
#include "RawBridge.h"

#include "engine/ConfigurationRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace faults {
namespace {

const Bytes kSuccessStatus = {0x7E, 0, 0, 0, 0};
const Bytes kReadData = {0x11, 0x22, 0x33};

Bytes DataAnswer(const Bytes& data) {
    Bytes answer = {0x7E, 1, 0, 0, 0, 0};
    answer.insert(answer.end(), data.begin(), data.end());
    return answer;
}

Bytes Join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// --- One exchange, then a clean one ------------------------------------------------------------

struct AnswerCase {
    const char* name;
    bool read;         // an SPIRead of 3 bytes; else SPISetIOValue
    Delivery delivery; // the answer to that first exchange
    std::uint32_t result;
    Bytes data; // what the read gives, when it succeeds
};

void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class OddAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(OddAnswer, IsTakenOnlyWhenWholeAndLeavesNothingForTheNextExchange) {
    const AnswerCase& c = GetParam();
    // The second exchange, a read of 3 bytes, always gets its own proper answer.
    RawBridge bridge("nor-16m", [&](const Bytes&, std::size_t index, const Bytes&) {
        return index == 0 ? c.delivery : Delivery{{0, DataAnswer(kReadData)}};
    });
    spartanConfig engine;
    ASSERT_EQ(engine.OpenPortByName(bridge.DevicePath().c_str()), 0u);

    std::uint8_t data[3] = {};
    const std::uint32_t rc = c.read ? engine.SPIRead(1, data, 3) : engine.SPISetIOValue(1, 4, 0);
    EXPECT_EQ(rc, c.result);
    if (c.read && c.result == 0) {
        EXPECT_EQ(Bytes(data, data + 3), c.data);
    }

    // Whatever of the first answer was still on its way has landed by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::uint8_t next[3] = {};
    EXPECT_EQ(engine.SPIRead(1, next, 3), 0u);
    EXPECT_EQ(Bytes(next, next + 3), kReadData) << "the next exchange read an old answer";
}

INSTANTIATE_TEST_SUITE_P(
    StatusAndData, OddAnswer,
    ::testing::Values(
        AnswerCase{
            "StatusInPiecesWithPauses", false, {{0, {0x7E}}, {15, {0, 0}}, {15, {0, 0}}}, 0, {}},
        AnswerCase{"StatusWithoutItsStatusByte", false, {{0, {0x7E, 0, 0}}}, 31, {}},
        AnswerCase{
            "StatusWhoseRestComesTooLate", false, {{0, {0x7E, 0}}, {150, {0, 0, 0}}}, 31, {}},
        AnswerCase{
            "StatusWithBytesAfter", false, {{0, Join(kSuccessStatus, kSuccessStatus)}}, 0, {}},
        AnswerCase{
            "StatusAfterStrayBytes", false, {{0, Join({0x00, 0x55}, kSuccessStatus)}}, 31, {}},
        AnswerCase{
            "StatusAfterAStrayStartByte", false, {{0, Join({0x7E}, kSuccessStatus)}}, 31, {}},
        AnswerCase{"StatusAnsweredLate", false, {{150, kSuccessStatus}}, 31, {}},
        AnswerCase{"DataInPiecesWithPauses",
                   true,
                   {{0, {0x7E, 1, 0}}, {20, {0, 0, 0, 0xA1}}, {20, {0xA2, 0xA3}}},
                   0,
                   {0xA1, 0xA2, 0xA3}},
        AnswerCase{
            "DataWithoutItsLastByte", true, {{0, {0x7E, 1, 0, 0, 0, 0, 0xA1, 0xA2}}}, 31, {}},
        AnswerCase{"DataWithoutAnyData", true, {{0, {0x7E, 1, 0, 0, 0, 0}}}, 31, {}},
        AnswerCase{"DataWithBytesAfter",
                   true,
                   {{0, Join(DataAnswer({0xA1, 0xA2, 0xA3}), DataAnswer(kReadData))}},
                   0,
                   {0xA1, 0xA2, 0xA3}},
        AnswerCase{"DataAfterAStrayStartByte",
                   true,
                   {{0, Join({0x7E}, DataAnswer({0xA1, 0xA2, 0xA3}))}},
                   31,
                   {}},
        AnswerCase{"DataAnsweredLate", true, {{150, DataAnswer({0xA1, 0xA2, 0xA3})}}, 31, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Whole runs across an odd bridge -----------------------------------------------------------

Bytes FlashStart(const RawBridge& bridge, std::size_t length) {
    const Bytes flash = bridge.Flash();
    return Bytes(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(length));
}

TEST(OddBridgeRun, AnswersInPiecesWithPausesStillProgramAndVerify) {
    RawBridge bridge("nor-16m", [](const Bytes&, std::size_t, const Bytes& proper) {
        const auto half = proper.begin() + static_cast<std::ptrdiff_t>(proper.size() / 2);
        return Delivery{{0, Bytes(proper.begin(), half)}, {2, Bytes(half, proper.end())}};
    });
    Scratch scratch;
    const Bytes image = Image(kImageSize, 3);
    LoggingEngine engine;
    const RunOutcome outcome =
        RunConfiguration(engine, bridge.DevicePath(), scratch.Write("d.bin", image).wstring());
    EXPECT_TRUE(outcome.Succeeded()) << RunStepName(outcome.failedStep) << " " << outcome.result;
    EXPECT_EQ(FlashStart(bridge, image.size()), image);
}

TEST(OddBridgeRun, StaleSuccessAnswersAfterEveryAnswerAreDiscarded) {
    // Every answer comes with a success status behind it: taken for the next answer, it would
    // hide the failure that the identity read is answered with.
    RawBridge bridge("nor-16m", [](const Bytes& packet, std::size_t, const Bytes& proper) {
        const bool identityRead = packet[1] == 2 && packet[3] == 3;
        return Delivery{{0, identityRead ? Bytes{} : Join(proper, kSuccessStatus)}};
    });
    Scratch scratch;
    LoggingEngine engine;
    const RunOutcome outcome = RunConfiguration(
        engine, bridge.DevicePath(), scratch.Write("d.bin", Image(kImageSize)).wstring());
    EXPECT_EQ(outcome.failedStep, RunStep::ConfigureBoard);
    EXPECT_EQ(outcome.result, result::kFlashUnsupported); // the identity went unread
}

TEST(OddBridgeRun, ReadBackAnswerMissingItsLastByteIsNoSuccess) {
    // The file holds 0x00 where the flash does not, and the answer that carries that byte
    // arrives without it: the byte must not be taken as a zero that matches.
    Scratch scratch;
    Bytes image = Image(kImageSize, 5);
    constexpr std::size_t kAt = 63; // the last byte of the second 32-byte read
    image[kAt] = 0x00;
    int readBackPieces = 0;
    RawBridge bridge(
        "nor-16m", [readBackPieces](const Bytes& packet, std::size_t, const Bytes& proper) mutable {
            const bool fullRead = packet[1] == 2 && packet[3] == 32;
            if (fullRead && ++readBackPieces == 2) {
                return Delivery{{0, Bytes(proper.begin(), proper.end() - 1)}};
            }
            return Delivery{{0, proper}};
        });
    sim::Fault flip{sim::FaultKind::FlipBit};
    flip.address = kAt;
    flip.bit = 0;
    bridge.AddFault(flip);
    LoggingEngine engine;

    const RunOutcome outcome =
        RunConfiguration(engine, bridge.DevicePath(), scratch.Write("d.bin", image).wstring());

    ASSERT_NE(FlashStart(bridge, image.size()), image);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), L"Configuration succcessful..."), 0);
}

} // namespace
} // namespace faults
