#include <gtest/gtest.h>

#include "generation/deadline.h"
#include "scripted_source.h"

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
    EXPECT_EQ(scripted_clock_time.paused_ms, 1500);
    EXPECT_TRUE(deadline_passed(&limit));
}

TEST(Deadline, ACounterThatCannotTellPassesAtOnce)
{
    const struct {
        const char *name;
        int64_t frequency;
        bool readable;
    } cases[] = {{"no frequency", 0, true}, {"negative frequency", -1000, true}, {"unreadable", 1000, false}};
    for (const auto &c : cases) {
        script_raw_values({});
        scripted_clock_time.frequency = c.frequency;
        scripted_clock_time.readable = c.readable;
        deadline limit;
        deadline_start(&limit, &scripted_clock, 1500);
        EXPECT_TRUE(deadline_passed(&limit)) << c.name;
        EXPECT_FALSE(pause_before_next_try(&limit)) << c.name;
        EXPECT_EQ(scripted_clock_time.paused_ms, 0) << c.name;
    }
}

TEST(Deadline, AnyFrequencyWithoutOverflow)
{
    script_raw_values({});
    scripted_clock_time.frequency = INT64_MAX / 4;
    scripted_clock_time.now = INT64_MAX / 2;
    deadline limit;
    deadline_start(&limit, &scripted_clock, 1500);
    EXPECT_FALSE(deadline_passed(&limit));
    scripted_clock_time.now += INT64_MAX / 4 / 1000 * 1500 - 10;
    EXPECT_FALSE(deadline_passed(&limit));
    scripted_clock_time.now += 2000;
    EXPECT_TRUE(deadline_passed(&limit));
}
