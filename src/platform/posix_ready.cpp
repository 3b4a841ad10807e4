/*
 * Polls a single descriptor, again after each interrupting signal.
 */
#include "platform/posix_ready.h"
#include "platform/posix_retry.h"

#include <poll.h>

#include <cerrno>

int wait_until_ready(int fd, short events)
{
    pollfd descriptor = {fd, events, 0};
    // No time limit; POLLERR or POLLHUP alone also gives 1.
    return retry_interrupted([&] { return poll(&descriptor, 1, -1); }) > 0 ? 1 : -1;
}
