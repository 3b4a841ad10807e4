#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "generation/timing_source.h"
#include "platform/counter.h"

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

TEST(RawValue, EqualTickDifferencesGiveEqualValues)
{
    const double first = seconds_from_ticks(12345678, 1000000000);
    const double second = seconds_from_ticks(12345678, 1000000000);
    EXPECT_EQ(raw_value_from_seconds(first, 10000), raw_value_from_seconds(second, 10000));
}

// Ten million dependent increments cannot take under a millisecond on any
// machine: a shorter spin means the optimiser shortened the loop.
TEST(SpinDelay, RunsItsStepsForReal)
{
    const int64_t frequency = read_counter_frequency();
    ASSERT_GT(frequency, 0);
    double seconds = 0.0;
    ASSERT_EQ(measure_spin_seconds(frequency, &seconds), 1);
    EXPECT_GT(seconds, 0.001);
    EXPECT_LT(seconds, 10.0);
    uint32_t raw = 1000000;
    ASSERT_EQ(timed_raw_value(frequency, 100, &raw), 1);
    EXPECT_LT(raw, 1000000u);
}
