// The history file on POSIX systems: one descriptor per request, locked with
// flock. flock rather than fcntl record locks, because any close of the same
// file by this process would release a record lock.
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

static int descriptor_of(const locked_file *file)
{
    return static_cast<int>(file->handle);
}

// A file system without locks (some network and FUSE file systems) is used
// unlocked rather than not at all.
static bool lock_unsupported(int error)
{
    // ENOTSUP and EOPNOTSUPP are one value on Linux, two on other systems.
    const bool not_supported = error == ENOTSUP || error == EOPNOTSUPP;  // NOLINT(misc-redundant-expression)
    return not_supported || error == ENOLCK || error == EINVAL || error == EBADF;
}

static void wake_lock_wait(int)
{
}

// Waits in a blocking flock, which the kernel wakes as soon as the holder
// lets go, interrupted every 10 ms by SIGALRM so that the deadline is kept.
// Polling with LOCK_NB instead would lose the race to a holder that comes
// straight back for its next request.
static int wait_for_lock(int fd, int64_t wait_ms)
{
    const int64_t deadline = read_counter() + wait_ms * read_counter_frequency() / 1000;
    struct sigaction wake;
    std::memset(&wake, 0, sizeof wake);
    wake.sa_handler = wake_lock_wait;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no SA_RESTART: the flock must return with EINTR
    struct sigaction previous_action;
    sigaction(SIGALRM, &wake, &previous_action);
    sigset_t alarm_only;
    sigset_t previous_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, &previous_mask);
    // An interval, so that a tick that comes before flock blocks is followed by another.
    const itimerval tick = {{0, 10000}, {0, 10000}};
    itimerval previous_timer;
    setitimer(ITIMER_REAL, &tick, &previous_timer);

    int result = -1;
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) {
            result = 1;
            break;
        }
        if (errno != EINTR) {
            result = lock_unsupported(errno) ? 1 : -1;
            break;
        }
        if (read_counter() >= deadline) {
            break;
        }
    }

    // The timer goes first: a tick still on its way lands in the no-op handler.
    setitimer(ITIMER_REAL, &previous_timer, nullptr);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGALRM, &previous_action, nullptr);
    return result;
}

static int lock_exclusively(int fd, int64_t wait_ms)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 1;
    }
    if (errno != EWOULDBLOCK) {
        return lock_unsupported(errno) ? 1 : -1;
    }
    return wait_ms > 0 ? wait_for_lock(fd, wait_ms) : -1;
}

int locked_file_open(const char *name, int64_t wait_ms, locked_file *file)
{
    // No O_CREAT: the file is never created. O_NONBLOCK: a FIFO in its place
    // must not hang the open; it is refused by the check below.
    const int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    bool writable = true;
    int fd = open(name, O_RDWR | flags);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        writable = false;
        fd = open(name, O_RDONLY | flags);
    }
    if (fd < 0) {
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || lock_exclusively(fd, wait_ms) != 1) {
        close(fd);
        return -1;
    }
    file->handle = fd;
    file->writable = writable;
    return 1;
}

long locked_file_read(const locked_file *file, char *buffer, size_t size)
{
    for (;;) {
        const ssize_t got = read(descriptor_of(file), buffer, size);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

int64_t locked_file_size(const locked_file *file)
{
    struct stat status;
    return fstat(descriptor_of(file), &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}

// A write past the file-size limit would stop part-way and raise SIGXFSZ,
// which ends the process; such a write is refused before it starts.
static bool within_size_limit(size_t end)
{
    rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<rlim_t>(end) <= limit.rlim_cur;
}

int locked_file_write_at_start(const locked_file *file, const char *bytes, size_t length)
{
    if (!file->writable || !within_size_limit(length)) {
        return -1;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t written = pwrite(descriptor_of(file), bytes + done, length - done, static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return -1;
        }
        done += static_cast<size_t>(written);
    }
    return 1;
}

int locked_file_cut(const locked_file *file, int64_t length)
{
    if (!file->writable) {
        return -1;
    }
    int result;
    do {
        result = ftruncate(descriptor_of(file), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 1 : -1;
}

void locked_file_close(locked_file *file)
{
    // The close lets go of the lock.
    close(descriptor_of(file));
    file->handle = -1;
}
