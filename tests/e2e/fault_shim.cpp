// Preloaded into the program by the end-to-end tests, it makes chosen system
// calls fail or stop short, as on a full disk or a failing network or FUSE
// file system. RAND_VAL_FAULTS lists, per call, what its next calls do:
// "pwrite=short,ENOSPC;ftruncate=EIO" makes the first pwrite write half of
// its bytes, the second fail with ENOSPC, and the first ftruncate fail with
// EIO; every later call goes through. fdatasync, flock, tcsetattr and
// iconv_open fail the same way. RAND_VAL_FROZEN_CLOCK set makes CLOCK_MONOTONIC stop at its
// first reading, as a broken counter would.
#include <dlfcn.h>
#include <iconv.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

struct named_error {
    const char *name;
    int value;
};

// The error names a fault list may use. A word that is not in this table lets its call go through.
const named_error errors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},      {"EDQUOT", EDQUOT},
                              {"ENOLCK", ENOLCK}, {"EBADF", EBADF},  {"EOPNOTSUPP", EOPNOTSUPP},
                              {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}};

// Errno values are positive, so neither of these can be taken for one: the wrappers fail a call on
// action > 0 alone.
const int action_short = -1;
const int action_pass = 0;

// The action of this call of the named function: action_short, an errno
// value, or action_pass.
int next_action(const char *function)
{
    // Calls made so far, counted for the life of the process under the same index as functions.
    // The two arrays must grow together when a wrapper is added.
    static int calls[6];
    static const char *const functions[] = {"pwrite", "ftruncate", "flock", "fdatasync", "tcsetattr", "iconv_open"};
    int which = 0;
    // Nothing but a match ends this search, so a wrapper may pass only a name that stands in
    // functions.
    while (std::strcmp(functions[which], function) != 0) {
        ++which;
    }
    // Counted before the list is looked at, so a call's place in its list is its place among the
    // calls since the process began.
    const int call = calls[which]++;
    const char *faults = std::getenv("RAND_VAL_FAULTS");
    if (faults == nullptr) {
        return action_pass;
    }
    const size_t name_length = std::strlen(function);
    for (const char *part = faults; *part != '\0';) {
        const char *end = std::strchr(part, ';');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        // The length test keeps part[name_length] inside this part, and the equals sign rules out
        // a longer name that merely begins with this one.
        if (length > name_length && std::strncmp(part, function, name_length) == 0 && part[name_length] == '=') {
            const char *action = part + name_length + 1;
            // Moves one comma on for each earlier call. With "pwrite=short,ENOSPC", call 0 stays
            // at short, call 1 skips to ENOSPC, and call 2 finds no further comma and passes. The
            // bound keeps a comma of a later part out: in "pwrite=EIO;flock=EIO,EIO" the second
            // pwrite passes.
            for (int skipped = 0; skipped < call; ++skipped) {
                action = std::strchr(action, ',');
                if (action == nullptr || action >= part + length) {
                    return action_pass;
                }
                ++action;
            }
            const size_t action_length = std::strcspn(action, ",;");
            if (action_length == 5 && std::strncmp(action, "short", 5) == 0) {
                return action_short;
            }
            for (const named_error &error : errors) {
                if (std::strlen(error.name) == action_length && std::strncmp(action, error.name, action_length) == 0) {
                    return error.value;
                }
            }
            // An empty entry ends here too, which lets a list spare a call: "pwrite=,EIO" passes
            // the first pwrite and fails the second.
            return action_pass;
        }
        // Steps over the semicolon if there is one; after the last part this lands on the
        // terminating zero, which ends the loop.
        part += length + (end != nullptr ? 1 : 0);
    }
    return action_pass;
}

template <typename Function>
Function next_function(const char *name)
{
    // RTLD_NEXT searches only the objects after this one. A plain lookup could find the wrapper
    // itself, which would then call itself without end.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Serves both names of the call. They share the one "pwrite" count and fault list, while real_name
// decides which library function is called in the end.
ssize_t faulty_pwrite(const char *real_name, int fd, const void *bytes, size_t count, off_t offset)
{
    using pwrite_function = ssize_t (*)(int, const void *, size_t, off_t);
    const int action = next_action("pwrite");
    if (action > 0) {
        errno = action;
        return -1;
    }
    // A short write of 5 bytes becomes 2. A single byte is written whole, since half of it would
    // be a write of nothing.
    if (action == action_short && count > 1) {
        count /= 2;
    }
    return next_function<pwrite_function>(real_name)(fd, bytes, count, offset);
}

int faulty_ftruncate(const char *real_name, int fd, off_t length)
{
    using ftruncate_function = int (*)(int, off_t);
    // Only errors take effect here: "short" is negative, so it uses up its place in the list and
    // the call goes through.
    const int action = next_action("ftruncate");
    if (action > 0) {
        errno = action;
        return -1;
    }
    return next_function<ftruncate_function>(real_name)(fd, length);
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void *bytes, size_t count, off_t offset)
{
    return faulty_pwrite("pwrite", fd, bytes, count, offset);
}

// Programs built with 64-bit file offsets may be bound to this name instead of pwrite, so both
// have to be caught.
ssize_t pwrite64(int fd, const void *bytes, size_t count, off_t offset)
{
    return faulty_pwrite("pwrite64", fd, bytes, count, offset);
}

int ftruncate(int fd, off_t length)
{
    return faulty_ftruncate("ftruncate", fd, length);
}

int ftruncate64(int fd, off_t length)
{
    return faulty_ftruncate("ftruncate64", fd, length);
}

int fdatasync(int fd)
{
    using fdatasync_function = int (*)(int);
    const int action = next_action("fdatasync");
    if (action > 0) {
        errno = action;
        return -1;
    }
    return next_function<fdatasync_function>("fdatasync")(fd);
}

int tcsetattr(int fd, int when, const struct termios *settings)
{
    using tcsetattr_function = int (*)(int, int, const struct termios *);
    const int action = next_action("tcsetattr");
    if (action > 0) {
        errno = action;
        return -1;
    }
    return next_function<tcsetattr_function>("tcsetattr")(fd, when, settings);
}

int clock_gettime(clockid_t clock, struct timespec *now)
{
    using clock_gettime_function = int (*)(clockid_t, struct timespec *);
    static struct timespec first;
    static bool frozen = false;
    // The real clock is asked first, so that its failures and the readings of other clocks reach
    // the caller unchanged.
    const int result = next_function<clock_gettime_function>("clock_gettime")(clock, now);
    if (result != 0 || clock != CLOCK_MONOTONIC || std::getenv("RAND_VAL_FROZEN_CLOCK") == nullptr) {
        return result;
    }
    // Keeps the first CLOCK_MONOTONIC reading made with the variable set and repeats it from then
    // on. A deadline on such a clock sees no time pass, so a wait with a positive length is left
    // to end by its count of pauses.
    if (!frozen) {
        first = *now;
        frozen = true;
    }
    *now = first;
    return 0;
}

iconv_t iconv_open(const char *to, const char *from)
{
    using iconv_open_function = iconv_t (*)(const char *, const char *);
    const int action = next_action("iconv_open");
    if (action > 0) {
        errno = action;
        // iconv_open reports failure as the handle value -1, not as a null pointer.
        return reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    }
    return next_function<iconv_open_function>("iconv_open")(to, from);
}

int flock(int fd, int operation)
{
    using flock_function = int (*)(int, int);
    // The operation is not looked at: an unlock through flock uses up an entry of the list just as
    // a lock does.
    const int action = next_action("flock");
    if (action > 0) {
        errno = action;
        return -1;
    }
    return next_function<flock_function>("flock")(fd, operation);
}
}
