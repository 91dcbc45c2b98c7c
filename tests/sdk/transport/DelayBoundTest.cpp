// The receive queue's bound in time: unreliable messages drop before they
// wait long, and never for a short burst. Time here is the test's own: a
// message every 100 us, each with the wait the case gives it.

#include "sdk/transport/DelayBound.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace sdk::transport;
using namespace std::chrono_literals;

namespace {

constexpr auto spacing = 100us;

// The times (from the start) of the messages dropped, over `length`.
std::vector<std::chrono::microseconds>
dropsOver(std::chrono::microseconds length,
          const std::function<std::chrono::microseconds(std::chrono::microseconds)>& waitAt,
          DelayBound& bound) {
    const TimePoint start = TimePoint{} + 1h;
    std::vector<std::chrono::microseconds> drops;
    for (auto at = 0us; at < length; at += spacing)
        if (bound.shouldDrop(start + at - waitAt(at), start + at, true))
            drops.push_back(at);
    return drops;
}

TEST(DelayBound, ShortWaitsAndShortBurstsLoseNothing) {
    const struct Case {
        const char* what;
        std::function<std::chrono::microseconds(std::chrono::microseconds)> waitAt;
    } cases[] = {
        {"every wait under the target", [](auto) { return DelayBound::target - 1us; }},
        {"no wait at all", [](auto) { return 0us; }},
        {"a burst waiting 20 ms for less than the interval",
         [](auto at) { return at < DelayBound::interval - 1ms ? 20ms : 0us; }},
        {"bursts that each end within the interval",
         [](auto at) { return at % 15ms < 8ms ? 5ms : 200us; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DelayBound bound;
        EXPECT_TRUE(dropsOver(1s, c.waitAt, bound).empty());
        EXPECT_EQ(bound.dropped(), 0u);
    }
}

// A run that was slow for a while took each message with nothing behind it:
// a long wait, but no standing queue.
TEST(DelayBound, ALongWaitWithNothingBehindItLosesNothing) {
    DelayBound bound;
    const TimePoint start = TimePoint{} + 1h;
    for (auto at = 0us; at < 1s; at += spacing)
        EXPECT_FALSE(bound.shouldDrop(start + at - 20ms, start + at, false)) << at.count();
    // The queue builds behind it again: drops resume only after a whole interval.
    EXPECT_FALSE(bound.shouldDrop(start + 1s - 20ms, start + 1s, true));
    EXPECT_FALSE(bound.shouldDrop(start + 1s + 5ms - 20ms, start + 1s + 5ms, true));
}

TEST(DelayBound, AStandingWaitIsDroppedMoreOftenUntilItEnds) {
    DelayBound bound;
    const auto drops = dropsOver(
        200ms, [](auto) { return 5ms; }, bound);
    ASSERT_GE(drops.size(), 10u);
    EXPECT_EQ(bound.dropped(), drops.size());
    EXPECT_GE(drops.front(), DelayBound::interval) << "a whole interval above before the first";
    EXPECT_LT(drops.front(), DelayBound::interval + 2 * spacing);
    for (std::size_t i = 2; i < drops.size(); ++i)
        EXPECT_LE(drops[i] - drops[i - 1], drops[i - 1] - drops[i - 2] + spacing)
            << "drop " << i << " came later than the one before";
    EXPECT_LT(drops.back() - drops[drops.size() - 2], DelayBound::interval / 3);

    // The queue drains: not one more drop.
    EXPECT_TRUE(dropsOver(
                    50ms, [](auto) { return 300us; }, bound)
                    .empty());
}

TEST(DelayBound, ASpellSoonAfterTheLastStartsNearTheRateItReached) {
    DelayBound bound;
    const auto first = dropsOver(
        150ms, [](auto) { return 5ms; }, bound);
    ASSERT_GE(first.size(), 4u);
    const auto firstGap = first[1] - first[0];
    dropsOver(
        20ms, [](auto) { return 0us; }, bound);
    const auto again = dropsOver(
        150ms, [](auto) { return 5ms; }, bound);
    ASSERT_GE(again.size(), 4u);
    EXPECT_GT(again.size(), first.size());
    EXPECT_LT(again[1] - again[0], firstGap);
}

} // namespace
