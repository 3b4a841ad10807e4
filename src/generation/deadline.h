// Waiting by the counter: a deadline, and the short pause between two tries
// of something that another process holds. The clock is passed in, so that
// tests can run a wait without spending its time.
#pragma once

#include <cstdint>

struct wait_clock {
    int (*read_counter)(int64_t *ticks);  // 1, or -1
    int64_t (*counter_frequency)();       // ticks per second
    void (*pause_ms)(int milliseconds);
};

// The platform's counter and pause.
extern const wait_clock platform_clock;

struct deadline {
    const wait_clock *clock;
    int64_t end;    // counter reading at which it passes
    bool unusable;  // the counter could not be read or has no frequency
};

// Starts a deadline the given thousandths of a second from now.
void deadline_start(deadline *limit, const wait_clock *clock, int64_t milliseconds);

// True once the deadline has passed; also when the counter cannot tell.
bool deadline_passed(const deadline *limit);

// For a try that found the thing busy: false once the deadline has passed,
// otherwise pauses a millisecond and returns true, for the next try.
bool pause_before_next_try(const deadline *limit);
