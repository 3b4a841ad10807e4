// The counter on POSIX systems: CLOCK_MONOTONIC in ticks of 2^-30 seconds.
//
// Why not nanoseconds: the raw value is the duration times 10,000 times a
// power of ten up to 10^8, so with a power-of-ten frequency the larger
// multipliers shift only zero digits into it (at 10^9 ticks per second every
// raw value from the fifth attempt on is a multiple of ten), which biases the
// small ranges that need those attempts. A tick of 2^-30 s is finer than a
// nanosecond, and a duration in such ticks has non-zero decimal digits far
// below the nanosecond.
#include "platform/clock.h"

#include <time.h>

// 2^30 ticks per second.
static constexpr int64_t ticks_per_second = int64_t{1} << 30;
static constexpr int64_t nanoseconds_per_second = 1000000000;

static int read_monotonic(int64_t *ticks)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return -1;
    }
    // floor((seconds * 10^9 + nanoseconds) * 2^30 / 10^9), exactly: the whole
    // seconds give whole ticks, and the nanoseconds (below 10^9) give fewer
    // than 2^30 ticks, so the sum never goes back when the second rolls over.
    // The product stays below 2^60, and seconds * 2^30 below 2^63 for 272
    // years of uptime.
    const int64_t ticks_in_second = static_cast<int64_t>(now.tv_nsec) * ticks_per_second / nanoseconds_per_second;
    *ticks = static_cast<int64_t>(now.tv_sec) * ticks_per_second + ticks_in_second;
    return 1;
}

static int64_t monotonic_frequency()
{
    return ticks_per_second;
}

static void sleep_ms(int milliseconds)
{
    const timespec pause = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

const clock_source platform_clock = {read_monotonic, monotonic_frequency, sleep_ms};
