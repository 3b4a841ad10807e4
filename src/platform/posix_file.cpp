// Files on POSIX systems: one descriptor per use, locked with flock. flock
// rather than fcntl record locks, because any close of the same file by this
// process would release a record lock.
#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

static int descriptor_of(const locked_file *file)
{
    return static_cast<int>(file->handle);
}

static file_open_result open_error(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return file_absent;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return file_access_denied;
    case EAGAIN:  // a lease that another process holds on the file
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return file_busy;
    case EISDIR:
    case ENXIO:  // a socket, or a device without its driver
        return file_not_regular;
    default:
        return file_open_failed;
    }
}

file_open_result locked_file_open(const char *name, file_access access, locked_file *file)
{
    // No O_CREAT: the file is never created. O_NONBLOCK: a FIFO in its place
    // must not hang the open, and a lease makes it fail instead of waiting.
    const int flags = (access == access_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do {
        fd = open(name, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return open_error(errno);
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return file_open_failed;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return file_not_regular;
    }
    file->handle = fd;
    return file_opened;
}

lock_result locked_file_try_lock(const locked_file *file)
{
    for (;;) {
        if (flock(descriptor_of(file), LOCK_EX | LOCK_NB) == 0) {
            return lock_taken;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EWOULDBLOCK:
            return lock_busy;
        // Network and FUSE file systems without locks. ENOTSUP and EOPNOTSUPP
        // are one value on Linux, two on other systems.
        case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
        case EOPNOTSUPP:
#endif
        case ENOLCK:
        case ENOSYS:
        case EINVAL:
            return lock_unsupported;
        default:
            return lock_failed;
        }
    }
}

static file_identity identity_of(const struct stat &status)
{
    return file_identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

int locked_file_identity(const locked_file *file, file_identity *identity)
{
    struct stat status;
    if (fstat(descriptor_of(file), &status) != 0) {
        return -1;
    }
    *identity = identity_of(status);
    return 1;
}

// Folders on the way are opened only to look into them, never through a link.
#ifdef O_PATH
static const int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
static const int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The kernel's own limit on links followed in one lookup.
static const int links_followed_at_most = 40;

// The part of a path still to look up, with the position of the next name.
struct path_rest {
    char text[2 * PATH_MAX];
    size_t at;
};

// Replaces what was looked up so far with the link's target: the target,
// then what followed the link. Returns false when that is too long.
static bool splice_link(path_rest *rest, const char *target, size_t after_link)
{
    char joined[sizeof rest->text];
    const size_t target_length = std::strlen(target);
    const size_t tail_length = std::strlen(rest->text + after_link);
    if (target_length + 1 + tail_length + 1 > sizeof joined) {
        return false;
    }
    std::memcpy(joined, target, target_length);
    size_t length = target_length;
    if (tail_length > 0) {
        joined[length++] = '/';
        std::memcpy(joined + length, rest->text + after_link, tail_length);
        length += tail_length;
    }
    joined[length] = '\0';
    std::memcpy(rest->text, joined, length + 1);
    rest->at = 0;
    return true;
}

static bool foreign_owner(uid_t owner)
{
    return owner != geteuid() && owner != 0;
}

// Looks the name up one part at a time, as the kernel would, but with every
// folder opened without following links and every link's owner checked
// before its target is read.
name_look_result identity_at_name(const char *name, file_identity *identity)
{
    path_rest rest;
    const size_t name_length = std::strlen(name);
    if (name_length >= sizeof rest.text) {
        return name_look_failed;
    }
    std::memcpy(rest.text, name, name_length + 1);
    rest.at = 0;
    int folder = AT_FDCWD;
    int links = 0;
    name_look_result result = name_look_failed;
    for (;;) {
        if (rest.text[rest.at] == '/') {
            const int root = open("/", folder_flags);
            if (folder != AT_FDCWD) {
                close(folder);
            }
            folder = root;
            if (folder < 0) {
                return name_look_failed;
            }
            while (rest.text[rest.at] == '/') {
                ++rest.at;
            }
        }
        // The next name, and whether anything follows it.
        char part[NAME_MAX + 1];
        size_t end = rest.at;
        while (rest.text[end] != '/' && rest.text[end] != '\0') {
            ++end;
        }
        if (end - rest.at > NAME_MAX) {
            break;
        }
        if (end == rest.at) {
            // An empty name, or a path that ends in a slash: the folder reached.
            std::memcpy(part, ".", 2);
        } else {
            std::memcpy(part, rest.text + rest.at, end - rest.at);
            part[end - rest.at] = '\0';
        }
        size_t next = end;
        while (rest.text[next] == '/') {
            ++next;
        }
        const bool last = rest.text[next] == '\0';

        struct stat status;
        if (fstatat(folder, part, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno == ENOENT || errno == ENOTDIR ? name_absent : name_look_failed;
            break;
        }
        if (S_ISLNK(status.st_mode)) {
            if (foreign_owner(status.st_uid)) {
                result = name_through_foreign_link;
                break;
            }
            char target[PATH_MAX + 1];
            const ssize_t length = readlinkat(folder, part, target, sizeof target);
            if (length <= 0 || static_cast<size_t>(length) >= sizeof target || ++links > links_followed_at_most) {
                break;
            }
            target[length] = '\0';
            if (!splice_link(&rest, target, next)) {
                break;
            }
            continue;
        }
        if (last) {
            *identity = identity_of(status);
            result = name_found;
            break;
        }
        if (!S_ISDIR(status.st_mode)) {
            result = name_absent;
            break;
        }
        const int inner = openat(folder, part, folder_flags);
        if (inner < 0) {
            break;
        }
        if (folder != AT_FDCWD) {
            close(folder);
        }
        folder = inner;
        rest.at = next;
    }
    if (folder != AT_FDCWD) {
        close(folder);
    }
    return result;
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
static bool within_size_limit(int64_t end)
{
    rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<rlim_t>(end) <= limit.rlim_cur;
}

long locked_file_write_at(const locked_file *file, int64_t offset, const char *bytes, size_t length)
{
    if (!within_size_limit(offset + static_cast<int64_t>(length))) {
        return -1;
    }
    for (;;) {
        const ssize_t written = pwrite(descriptor_of(file), bytes, length, static_cast<off_t>(offset));
        if (written >= 0 || errno != EINTR) {
            return static_cast<long>(written);
        }
    }
}

int locked_file_cut(const locked_file *file, int64_t length)
{
    if (!within_size_limit(length)) {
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
