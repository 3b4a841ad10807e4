/*
 * Blocks in poll with no time limit, starting again when a signal interrupts it, until the
 * descriptor reports something.
 */
#include "platform/posix_ready.h"

#include <poll.h>

#include <cerrno>

int wait_until_ready(int fd, short events)
{
    pollfd descriptor = {fd, events, 0};
    for (;;) {
        const int ready = poll(&descriptor, 1, -1);
        if (ready > 0) {
            return 1;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
    }
}
