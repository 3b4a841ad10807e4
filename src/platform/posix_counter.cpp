// The counter on POSIX systems: CLOCK_MONOTONIC.
#include "platform/platform.h"

#include <time.h>

int64_t read_counter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t read_counter_frequency()
{
    return 1000000000;
}
