// The monotonic high-resolution counter, and a pause on the same clock.
#pragma once

#include <cstdint>

// Reads the counter into *ticks. Returns 1, or -1 when the system could not
// read it (and then leaves *ticks alone).
int read_counter(int64_t *ticks);

// Ticks per second of read_counter(); 0 or less where the system gives none.
int64_t read_counter_frequency();

// Sleeps for about the given thousandths of a second (less when a signal
// comes).
void pause_ms(int milliseconds);
