/*
 * Drives the deadline with a scripted clock whose frequency and counter the tests set. A case
 * calls script_raw_values, adjusts scripted_time, and only then starts the deadline. It then
 * either pauses until told to stop and counts the milliseconds, or moves the counter by hand and
 * asks whether the deadline has passed.
 */
#include <gtest/gtest.h>

#include "scripted_clock.h"
#include "shared/deadline.h"

TEST(Deadline, PassesAtItsTickAndPausesAMillisecondAtATime)
{
    script_raw_values({});
    deadline limit;
    deadline_start(&limit, &scripted_clock, 1500);
    int tries = 0;
    while (pause_before_next_try(&limit)) {
        ++tries;
    }
    EXPECT_EQ(tries, 1500);
    EXPECT_EQ(scripted_time.paused_ms, 1500);
    EXPECT_TRUE(deadline_passed(&limit));
}

TEST(Deadline, ACounterThatCannotTellEndsTheWait)
{
    const struct {
        const char *name;
        int64_t frequency;
        bool readable;
        bool frozen;
        int64_t pauses;  // made before the wait gave up
    } cases[] = {
        {"no frequency", 0, true, false, 0},
        {"negative frequency", -1000, true, false, 0},
        {"unreadable", 1000, false, false, 0},
        // A counter that stopped: the wait ends after as many pauses as it has milliseconds.
        {"stopped", 1000, true, true, 1500},
    };
    for (const auto &c : cases) {
        script_raw_values({});
        scripted_time.frequency = c.frequency;
        scripted_time.readable = c.readable;
        scripted_time.frozen = c.frozen;
        deadline limit;
        deadline_start(&limit, &scripted_clock, 1500);
        // The pause happens in the condition, so the body stays empty.
        while (pause_before_next_try(&limit)) {
        }
        EXPECT_EQ(scripted_time.paused_ms, c.pauses) << c.name;
        // A stopped counter never reaches the limit; there the number of pauses ended the wait, so
        // the deadline itself has not passed.
        EXPECT_EQ(deadline_passed(&limit), !c.frozen) << c.name;
    }
}

// In the first row dividing by 1000 drops a remainder worth less than 1500 ticks, hence the margin
// of 2000. In the second, 1.5 seconds are exactly 1500000000 ticks.
TEST(Deadline, HugeFrequenciesAndCountersNearTheirLimit)
{
    const struct {
        int64_t frequency;
        int64_t start;
        int64_t milliseconds;
        int64_t still_waiting_at;  // ticks after the start
        int64_t passed_at;
    } cases[] = {
        {INT64_MAX / 4, INT64_MAX / 2, 1500, INT64_MAX / 4 / 1000 * 1500 - 10, INT64_MAX / 4 / 1000 * 1500 + 2000},
        // Counters just below the top and across the wrap.
        {1000000000, INT64_MAX - 5, 1500, 1499999999, 1500000000},
        // A wait too long for the ticks to fit saturates.
        {INT64_MAX, 0, 1500, INT64_MAX - 1, INT64_MAX},
    };
    for (const auto &c : cases) {
        script_raw_values({});
        scripted_time.frequency = c.frequency;
        scripted_time.now = c.start;
        deadline limit;
        deadline_start(&limit, &scripted_clock, c.milliseconds);
        EXPECT_FALSE(deadline_passed(&limit)) << c.frequency;
        // Added as unsigned because the sum may wrap: INT64_MAX - 5 plus 1499999999 would overflow
        // a signed addition, which is undefined.
        scripted_time.now =
            static_cast<int64_t>(static_cast<uint64_t>(c.start) + static_cast<uint64_t>(c.still_waiting_at));
        EXPECT_FALSE(deadline_passed(&limit)) << c.frequency;
        scripted_time.now = static_cast<int64_t>(static_cast<uint64_t>(c.start) + static_cast<uint64_t>(c.passed_at));
        EXPECT_TRUE(deadline_passed(&limit)) << c.frequency;
    }
}
