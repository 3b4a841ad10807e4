// The counter on Windows: the performance counter.
#include "platform/clock.h"

#include <windows.h>

static int read_performance_counter(int64_t *ticks)
{
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now)) {
        return -1;
    }
    *ticks = now.QuadPart;
    return 1;
}

static int64_t asked_frequency()
{
    LARGE_INTEGER frequency;
    return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

// The counter's frequency is fixed at boot, so it is asked once per process.
static int64_t performance_frequency()
{
    static const int64_t frequency = asked_frequency();
    return frequency;
}

static void sleep_ms(int milliseconds)
{
    // The count must not be negative: the unsigned cast turns -1 into INFINITE.
    Sleep(static_cast<DWORD>(milliseconds));
}

const clock_source platform_clock = {read_performance_counter, performance_frequency, sleep_ms};
