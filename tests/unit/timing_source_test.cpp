#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "generation/timing_source.h"
#include "platform/clock.h"

// 56,250 ticks at 3,600,000 per second is exactly 0.015625 s; each multiplier
// shifts one more digit in, and the last one folds the product to 32 bits.
TEST(RawValue, ExactDurationAcrossTheMultiplierSchedule)
{
    const double seconds = seconds_from_ticks(56250, 3600000);
    ASSERT_EQ(seconds, 0.015625);
    const struct {
        uint32_t multiplier;
        uint32_t raw;
    } rows[] = {
        {100, 15625},      {1000, 156250},     {10000, 562500},    {100000, 625000},
        {1000000, 250000}, {10000000, 500000}, {100000000, 98112},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(raw_value_from_seconds(seconds, row.multiplier), row.raw) << row.multiplier;
    }
}

// Rounding once per factor, in order, gives 100000.99999999999 here; a folded
// factor or a wider intermediate would give 100,001.
TEST(RawValue, TwoRoundingsInTheirOrderAndTruncation)
{
    EXPECT_EQ(raw_value_from_seconds(seconds_from_ticks(100001, 10000000), 1000), 100000u);
    // 0.0123456 s at multiplier 100 is 12345.6 (truncated, not rounded up).
    EXPECT_EQ(raw_value_from_seconds(0.0123456, 100), 12345u);
    // Toward zero below zero too (a counter that went back): -1.23 becomes
    // -1, whose low 32 bits are 4294967295, not -2.
    EXPECT_EQ(raw_value_from_seconds(-1.23e-6, 100), 967295u);
}

TEST(RawValue, DegenerateDurationsGiveZero)
{
    const double not_a_duration[] = {seconds_from_ticks(0, 1000000000),
                                     seconds_from_ticks(5, 0),
                                     seconds_from_ticks(0, 0),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     1e300,
                                     -1e300};
    for (double seconds : not_a_duration) {
        for (uint32_t multiplier = 100; multiplier <= 100000000; multiplier *= 10) {
            EXPECT_EQ(raw_value_from_seconds(seconds, multiplier), 0u) << seconds << " " << multiplier;
        }
    }
}

TEST(RawValue, AlwaysBelowOneMillion)
{
    // Negative durations (a counter going back) and products near the limits.
    const double durations[] = {-0.015625, -1e-9, 4294.967295, 9.2e8, 0.999999999, 123.456789};
    for (double seconds : durations) {
        for (uint32_t multiplier = 100; multiplier <= 100000000; multiplier *= 10) {
            EXPECT_LT(raw_value_from_seconds(seconds, multiplier), 1000000u) << seconds;
        }
        EXPECT_LT(raw_value_from_seconds(seconds, UINT32_MAX), 1000000u) << seconds;
    }
    // -0.015625 s at 100: t = -15625, whose low 32 bits are 4294951671.
    EXPECT_EQ(raw_value_from_seconds(-0.015625, 100), 4294951671u % 1000000u);
}

// A clock whose readings are given in turn, for the measurement itself.
static int64_t readings[8];
static size_t next_reading;

static int read_given(int64_t *ticks)
{
    *ticks = readings[next_reading++];
    return 1;
}

static int64_t given_frequency()
{
    return 3600000;
}

static void no_pause(int)
{
}

static const clock_source given_clock = {read_given, given_frequency, no_pause};

// The measurement takes the clock it is handed, before and after the loop:
// equal tick differences give equal raw values wherever the counter stood,
// and nothing but the difference and the frequency counts.
TEST(RawValue, TheMeasurementIsTheDifferenceOfTwoReadingsAroundTheLoop)
{
    const int64_t given[] = {0, 56250, 1000000000, 1000056250, -56250, 0, INT64_MAX - 100, INT64_MIN + 56149};
    std::copy(std::begin(given), std::end(given), std::begin(readings));
    next_reading = 0;
    for (int measurement = 0; measurement < 4; ++measurement) {
        uint32_t raw = 0;
        const loop_counter counter = loop_counter_of(&given_clock);
        ASSERT_EQ(timed_raw_value(&counter, 100, &raw), 1);
        // 56,250 ticks at 3,600,000 per second, the last across the counter's wrap.
        EXPECT_EQ(raw, 15625u) << measurement;
    }
    EXPECT_EQ(next_reading, 8u);
}

// Ten million dependent increments cannot take under a millisecond on any
// machine: a shorter spin means the optimiser shortened the loop.
TEST(SpinDelay, RunsItsStepsForReal)
{
    const loop_counter counter = loop_counter_of(&platform_clock);
    ASSERT_GT(counter.counter_frequency, 0);
    double seconds = 0.0;
    ASSERT_EQ(measure_spin_seconds(&counter, &seconds), 1);
    EXPECT_GT(seconds, 0.001);
    EXPECT_LT(seconds, 10.0);
    uint32_t raw = 1000000;
    ASSERT_EQ(timed_raw_value(&counter, 100, &raw), 1);
    EXPECT_LT(raw, 1000000u);
}
