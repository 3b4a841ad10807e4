#include "shared/deadline.h"

// Ticks in the given milliseconds at the frequency, INT64_MAX where that
// many would not fit.
static int64_t ticks_in(int64_t frequency, int64_t milliseconds)
{
    const int64_t whole = frequency / 1000;
    const int64_t rest = frequency % 1000;
    if (milliseconds > 0 && whole > INT64_MAX / milliseconds) {
        return INT64_MAX;
    }
    // The part of the frequency below a thousand, split so that neither
    // product can overflow.
    const int64_t whole_ticks = whole * milliseconds;
    const int64_t rest_ticks = rest * (milliseconds % 1000) / 1000 + rest * (milliseconds / 1000);
    return whole_ticks > INT64_MAX - rest_ticks ? INT64_MAX : whole_ticks + rest_ticks;
}

void deadline_start(deadline *limit, const clock_source *clock, int64_t milliseconds)
{
    limit->clock = clock;
    const int64_t frequency = clock->frequency();
    int64_t now = 0;
    limit->unusable = frequency <= 0 || milliseconds < 0 || clock->read(&now) != 1;
    limit->start = now;
    limit->ticks = limit->unusable ? 0 : ticks_in(frequency, milliseconds);
    limit->pauses_left = milliseconds;
}

bool deadline_passed(const deadline *limit)
{
    int64_t now = 0;
    if (limit->unusable || limit->clock->read(&now) != 1) {
        return true;
    }
    // The time gone by, in two's complement: a counter that wraps still
    // counts forward, one that went back counts as having passed.
    const uint64_t elapsed = static_cast<uint64_t>(now) - static_cast<uint64_t>(limit->start);
    return elapsed >= static_cast<uint64_t>(limit->ticks);
}

bool pause_before_next_try(deadline *limit)
{
    if (limit->pauses_left <= 0 || deadline_passed(limit)) {
        return false;
    }
    --limit->pauses_left;
    limit->clock->pause_ms(1);
    return true;
}
