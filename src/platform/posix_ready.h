// Waiting on a descriptor that another program may have left non-blocking.
#pragma once

// Waits until the descriptor is ready for the poll events (POLLIN, POLLOUT)
// or has a condition a read or write will report. Returns 1, or -1 when it
// cannot be waited for.
int wait_until_ready(int fd, short events);
