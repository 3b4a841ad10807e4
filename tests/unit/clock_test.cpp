// The POSIX counter's unit: ticks of 2^-30 s on CLOCK_MONOTONIC.
#include <gtest/gtest.h>

#include <time.h>

#include "platform/clock.h"

// The counter value a CLOCK_MONOTONIC reading should give, computed the long
// way: all nanoseconds times 2^30 in 128 bits, then divided.
static int64_t ticks_of(const timespec &time)
{
    const unsigned __int128 nanoseconds =
        static_cast<unsigned __int128>(time.tv_sec) * 1000000000u + static_cast<unsigned __int128>(time.tv_nsec);
    return static_cast<int64_t>((nanoseconds << 30) / 1000000000u);
}

static timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

static int64_t counter_now()
{
    int64_t ticks = 0;
    EXPECT_EQ(platform_clock.read(&ticks), 1);
    return ticks;
}

// A power of ten would leave only zero digits to the large multipliers.
TEST(PosixClock, FrequencyIsTwoToTheThirtieth)
{
    EXPECT_EQ(platform_clock.frequency(), int64_t{1073741824});
}

// Every reading is the clock converted exactly: a reading taken just before
// the clock cannot lie above it, one taken just after cannot lie below it.
TEST(PosixClock, AgreesWithTheClockAcrossAnInterval)
{
    const int64_t first = counter_now();
    const timespec clock_first = monotonic_now();
    for (int sample = 0; sample < 20; ++sample) {
        const int64_t before = counter_now();
        const timespec clock = monotonic_now();
        const int64_t after = counter_now();
        EXPECT_LE(before, ticks_of(clock)) << sample;
        EXPECT_GE(after, ticks_of(clock)) << sample;
        const timespec pause = {0, 10000000};
        nanosleep(&pause, nullptr);
    }
    const timespec clock_last = monotonic_now();
    const int64_t last = counter_now();
    // 20 pauses of 10 ms are at least 0.2 s of ticks, and the counter saw
    // at least the clock's interval, which lay inside its own.
    EXPECT_GE(last - first, platform_clock.frequency() / 5);
    EXPECT_GE(last - first, ticks_of(clock_last) - ticks_of(clock_first));
}

// Back-to-back readings never go back, also where the clock's second rolls
// over and the nanoseconds start again from zero.
TEST(PosixClock, NeverGoesBackAcrossASecond)
{
    const time_t first_second = monotonic_now().tv_sec;
    int64_t previous = counter_now();
    long readings = 0;
    while (monotonic_now().tv_sec <= first_second) {
        const int64_t now = counter_now();
        ASSERT_GE(now, previous) << "after " << readings << " readings";
        previous = now;
        ++readings;
    }
}
