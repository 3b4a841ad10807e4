// The source of randomness: the measured duration of a fixed busy loop,
// turned into a raw value below one million.
#pragma once

#include <cstdint>

#include "platform/clock.h"

// Number of increments in one busy loop.
constexpr int32_t spin_steps = 10000000;

// Where a busy loop's code goes: its function at the start of a 64-byte
// line, and with g++ the loop itself too (clang puts it 32 bytes in), so
// that the loop's body lies inside one line wherever the code around it
// lands. The same body placed across a line took longer in the benchmark
// (docs/measurements.md has one machine's figures), and so would every number.
#if defined(__GNUC__) && !defined(__clang__)
#define SPIN_LOOP_PLACEMENT __attribute__((noinline, aligned(64), optimize("align-loops=64")))
#else
#define SPIN_LOOP_PLACEMENT __attribute__((noinline, aligned(64)))
#endif

// Runs the busy loop of spin_steps increments; its only purpose is to take time.
void spin_delay();

// Converts a tick difference into seconds: one division, rounded to double.
double seconds_from_ticks(int64_t tick_difference, int64_t counter_frequency);

// Turns a duration into a raw value in 0..999,999: the duration times 10,000,
// then times scale_multiplier, truncated, folded to 32 bits, modulo 1,000,000.
uint32_t raw_value_from_seconds(double seconds, uint32_t scale_multiplier);

// The counter that times the busy loop: a clock and the frequency read from
// that clock once for a request, kept in one record so that no other
// frequency can go with the clock's readings.
struct loop_counter {
    const clock_source *clock;
    int64_t counter_frequency;
};

// The clock's counter, its frequency read now.
loop_counter loop_counter_of(const clock_source *clock);

// Times one busy loop with the counter and stores its duration in seconds.
// Returns 1, or -1 when the counter could not be read.
int measure_spin_seconds(const loop_counter *counter, double *seconds);

// Times one busy loop and stores the raw value of its duration. Returns 1,
// or -1 when the counter could not be read.
int timed_raw_value(const loop_counter *counter, uint32_t scale_multiplier, uint32_t *raw);
