// The counter on Windows: the performance counter.
#include "platform/counter.h"

#include <windows.h>

int read_counter(int64_t *ticks)
{
    LARGE_INTEGER now;
    if (!QueryPerformanceCounter(&now)) {
        return -1;
    }
    *ticks = now.QuadPart;
    return 1;
}

int64_t read_counter_frequency()
{
    LARGE_INTEGER frequency;
    // A failed query gives 0, and deadline_start marks a deadline unusable when its frequency is 0
    // or less, so that it counts as passed.
    return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

void pause_ms(int milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds));
}
