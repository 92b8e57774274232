// The time limits of a port's reads and writes, on a clock the test sets: totals from the multiplier
// and constant, the interval after each byte, the all-ones interval, and limits too large to add.
#include "platform/TransferDeadlines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = TransferDeadlines::Clock;
using std::chrono::milliseconds;

// Milliseconds since the transfer started, as time points of the test's clock.
Clock::time_point At(long long ms) {
    return Clock::time_point{} + milliseconds(ms);
}

enum class Kind { Read, Write };

struct LimitCase {
    std::string Name;
    Kind Direction;
    COMMTIMEOUTS Timeouts; // interval, read multiplier, read constant, write multiplier, write constant
    DWORD Size;
    std::vector<long long> Bytes;  // when bytes arrive, ms after the start
    std::optional<long long> Ends; // when a limit is reached, ms after the start; none: never
};

const LimitCase kLimits[] = {
    {"NoTimeoutsNoLimit", Kind::Read, {0, 0, 0, 0, 0}, 10, {5}, std::nullopt},
    {"ReadTotalIsMultiplierTimesSizePlusConstant", Kind::Read, {0, 10, 50, 0, 0}, 5, {}, 100},
    {"IntervalWaitsForTheFirstByte", Kind::Read, {20, 0, 0, 0, 0}, 10, {}, std::nullopt},
    {"IntervalRunsFromTheLatestByte", Kind::Read, {20, 0, 0, 0, 0}, 10, {30, 45}, 65},
    {"IntervalBeforeTotal", Kind::Read, {20, 0, 100, 0, 0}, 10, {10}, 30},
    {"TotalBeforeInterval", Kind::Read, {20, 0, 100, 0, 0}, 10, {90}, 100},
    {"AllOnesIntervalAloneReturnsAtOnce", Kind::Read, {0xFFFFFFFFu, 0, 0, 0, 0}, 10, {}, 0},
    {"AllOnesIntervalWithTotalKeepsOnlyTheTotal", Kind::Read, {0xFFFFFFFFu, 0, 40, 0, 0}, 10, {5}, 40},
    {"WriteTotalFromTheWriteTimeouts", Kind::Write, {20, 7, 7, 2, 30}, 10, {}, 50},
    {"WriteIgnoresTheReadInterval", Kind::Write, {20, 0, 0, 0, 0}, 10, {5}, std::nullopt},
};

class TransferLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(TransferLimits, EndWhenTheFirstLimitIsReached) {
    const LimitCase& c = GetParam();
    TransferDeadlines limits = c.Direction == Kind::Read
                                   ? TransferDeadlines::ForRead(c.Timeouts, c.Size, At(0))
                                   : TransferDeadlines::ForWrite(c.Timeouts, c.Size, At(0));
    for (const long long byte : c.Bytes) {
        ASSERT_FALSE(limits.Expired(At(byte))) << "at the byte at " << byte << " ms";
        limits.BytesArrived(At(byte));
    }
    if (!c.Ends) {
        EXPECT_EQ(limits.Next(), std::nullopt);
        EXPECT_FALSE(limits.Expired(At(1'000'000)));
        return;
    }
    EXPECT_EQ(limits.Next(), At(*c.Ends));
    if (*c.Ends > 0) {
        EXPECT_FALSE(limits.Expired(At(*c.Ends - 1)));
    }
    EXPECT_TRUE(limits.Expired(At(*c.Ends)));
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferLimits, testing::ValuesIn(kLimits),
                         [](const testing::TestParamInfo<LimitCase>& c) { return c.param.Name; });

TEST(TransferLimits, StartWhenTheTransferReachesTheFrontOfItsQueue) {
    const COMMTIMEOUTS timeouts{0, 0, 100, 0, 0};
    const TransferDeadlines limits = TransferDeadlines::ForRead(timeouts, 1, At(500));
    EXPECT_FALSE(limits.Expired(At(599)));
    EXPECT_TRUE(limits.Expired(At(600)));
}

// Near the maxima the product of milliseconds does not fit a time point: it must not wrap into the past
// and end the transfer at once.
TEST(TransferLimits, HugeTotalsLieFarAheadInsteadOfWrapping) {
    const COMMTIMEOUTS timeouts{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const auto tenYears = std::chrono::hours(24 * 365 * 10);
    for (const TransferDeadlines& limits : {TransferDeadlines::ForRead(timeouts, 0xFFFFFFFFu, At(0)),
                                            TransferDeadlines::ForWrite(timeouts, 0xFFFFFFFFu, At(0))}) {
        ASSERT_TRUE(limits.Next().has_value());
        EXPECT_GT(*limits.Next(), At(0) + tenYears);
        EXPECT_FALSE(limits.Expired(At(0) + tenYears));
    }
}

} // namespace
