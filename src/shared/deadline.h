// Waiting by the clock: a deadline, and the short pause between two tries of
// something that another process holds. The one rule for every wait of the
// program: it ends when its time has passed, when the clock cannot tell, or
// after as many one-millisecond pauses as it has milliseconds, so that a
// counter that stops cannot hold a wait for ever.
#pragma once

#include <cstdint>

#include "platform/clock.h"

struct deadline {
    const clock_source *clock;
    int64_t start;        // counter reading when the wait began
    int64_t ticks;        // the wait's length in ticks (saturated)
    int64_t pauses_left;  // pauses of a millisecond still allowed
    bool unusable;        // the counter could not be read or has no frequency
};

// Starts a deadline the given thousandths of a second from now.
void deadline_start(deadline *limit, const clock_source *clock, int64_t milliseconds);

// True once the deadline has passed; also when the counter cannot tell, and
// when the counter went back.
bool deadline_passed(const deadline *limit);

// For a try that found the thing busy: false once the deadline has passed or
// its pauses are used up, otherwise pauses a millisecond and returns true, for
// the next try.
bool pause_before_next_try(deadline *limit);
