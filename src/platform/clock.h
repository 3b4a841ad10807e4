// The monotonic high-resolution counter and a pause on the same clock, in one
// record. Whatever times the busy loop or waits for another process takes the
// record, so a test hands both the same scripted clock.
#pragma once

#include <cstdint>

struct clock_source {
    // Reads the counter into *ticks. Returns 1, or -1 when the system could
    // not read it (and then leaves *ticks alone).
    int (*read)(int64_t *ticks);
    // Ticks per second of read(); 0 or less where the system gives none.
    int64_t (*frequency)();
    // Sleeps for about the given thousandths of a second (less when a signal
    // comes).
    void (*pause_ms)(int milliseconds);
};

// The platform's counter: CLOCK_MONOTONIC in ticks of 2^-30 s on POSIX
// systems, the performance counter on Windows.
extern const clock_source platform_clock;
