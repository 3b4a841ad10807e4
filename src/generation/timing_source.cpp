#include "generation/timing_source.h"

SPIN_LOOP_PLACEMENT void spin_delay()
{
    // volatile: every step really loads the counter, compares it, adds one
    // and stores it, because the time the loop takes is what is measured.
    // The value loaded is the one compared and incremented, so that a step
    // loads once and stores once. Written as a test of the counter followed
    // by counter = counter + 1, the loop loaded it twice per step with g++
    // and added to it in memory with clang, and took longer in the
    // benchmark's runs by turns (docs/measurements.md has one machine's).
    volatile int32_t counter = 0;
    for (int32_t value; (value = counter) < spin_steps;) {
        counter = value + 1;
    }
}

double seconds_from_ticks(int64_t tick_difference, int64_t counter_frequency)
{
    return static_cast<double>(tick_difference) / static_cast<double>(counter_frequency);
}

// Truncates toward zero; NaN, infinities and values outside the signed
// 64-bit range give -2^63, as the x86 conversion instruction does.
static int64_t truncate_to_int64(double value)
{
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(value);
}

uint32_t raw_value_from_seconds(double seconds, uint32_t scale_multiplier)
{
    // Two separate roundings in this order; folding the factors into one
    // product would change the last bit of some results.
    double scaled = seconds * 10000.0;
    scaled = scaled * static_cast<double>(scale_multiplier);
    const uint32_t low_bits = static_cast<uint32_t>(static_cast<uint64_t>(truncate_to_int64(scaled)));
    return low_bits % 1000000u;
}

loop_counter loop_counter_of(const clock_source *clock)
{
    return loop_counter{clock, clock->frequency()};
}

int measure_spin_seconds(const loop_counter *counter, double *seconds)
{
    int64_t before = 0;
    int64_t after = 0;
    const int first = counter->clock->read(&before);
    spin_delay();
    if (first != 1 || counter->clock->read(&after) != 1) {
        return -1;
    }
    // Difference in two's complement, so a counter that wraps still works.
    const int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(after) - static_cast<uint64_t>(before));
    *seconds = seconds_from_ticks(ticks, counter->counter_frequency);
    return 1;
}

int timed_raw_value(const loop_counter *counter, uint32_t scale_multiplier, uint32_t *raw)
{
    double seconds = 0.0;
    if (measure_spin_seconds(counter, &seconds) != 1) {
        return -1;
    }
    *raw = raw_value_from_seconds(seconds, scale_multiplier);
    return 1;
}
