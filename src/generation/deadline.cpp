#include "generation/deadline.h"

#include "platform/counter.h"

const wait_clock platform_clock = {read_counter, read_counter_frequency, pause_ms};

void deadline_start(deadline *limit, const wait_clock *clock, int64_t milliseconds)
{
    limit->clock = clock;
    const int64_t frequency = clock->counter_frequency();
    int64_t now = 0;
    limit->unusable = frequency <= 0 || clock->read_counter(&now) != 1;
    // Ticks of whole thousandths, then of the rest: no overflow for any
    // frequency and any wait of up to a few hours.
    const int64_t ticks = frequency / 1000 * milliseconds + frequency % 1000 * milliseconds / 1000;
    limit->end = limit->unusable ? 0 : now + ticks;
}

bool deadline_passed(const deadline *limit)
{
    int64_t now = 0;
    return limit->unusable || limit->clock->read_counter(&now) != 1 || now >= limit->end;
}

bool pause_before_next_try(const deadline *limit)
{
    if (deadline_passed(limit)) {
        return false;
    }
    limit->clock->pause_ms(1);
    return true;
}
