// Files on POSIX systems: one descriptor per use, locked with flock, and
// with a record lock on the byte at offset 2^62, the one that the Windows
// build takes with LockFileEx: Wine maps that lock to a POSIX record lock on
// the same byte, so copies of either build exclude each other. The record
// lock belongs to the open file (an OFD lock) where the system has those,
// so that no other close of the file by this process lets it go.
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

// What one look at a file tells: its kind, owner, identity, links and size.
struct file_look {
    mode_t kind;  // the S_IFMT bits of its mode
    uid_t owner;
    file_identity identity;
    uint64_t links;
    int64_t size;
};

#ifdef STATX_INO
// Only the fields used, and no times: where the kernel keeps fine-grained
// timestamps, a look that asks for a file's change time makes the next
// write stamp it anew, which made the open, lock, looks, read and rewrite
// of the history file 2 microseconds slower on ext4.
static const unsigned int look_fields = STATX_TYPE | STATX_UID | STATX_INO | STATX_NLINK | STATX_SIZE;

static int look(int folder, const char *path, int flags, file_look *found)
{
    struct statx status;
    if (statx(folder, path, flags, look_fields, &status) != 0) {
        return -1;
    }
    found->kind = status.stx_mode & S_IFMT;
    found->owner = status.stx_uid;
    found->identity = {(static_cast<uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor, status.stx_ino};
    found->links = status.stx_nlink;
    found->size = static_cast<int64_t>(status.stx_size);
    return 1;
}

// The open file's own look.
static int look_at_descriptor(int fd, file_look *found)
{
    return look(fd, "", AT_EMPTY_PATH, found);
}
#else
static int look_of(const struct stat &status, file_look *found)
{
    found->kind = status.st_mode & S_IFMT;
    found->owner = status.st_uid;
    found->identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    found->links = static_cast<uint64_t>(status.st_nlink);
    found->size = static_cast<int64_t>(status.st_size);
    return 1;
}

static int look(int folder, const char *path, int flags, file_look *found)
{
    struct stat status;
    return fstatat(folder, path, &status, flags) == 0 ? look_of(status, found) : -1;
}

static int look_at_descriptor(int fd, file_look *found)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? look_of(status, found) : -1;
}
#endif

// What a name in folder is, not following a link there.
static int look_at_name(int folder, const char *part, file_look *found)
{
    return look(folder, part, AT_SYMLINK_NOFOLLOW, found);
}

enum link_read { link_read_done, link_not_a_link, link_foreign, link_read_failed };

// Reads the target of the link part in folder, once its owner is known to be
// this user or root. Where the system can open a link itself, owner and
// target come from that one link, even if the name is swapped meanwhile.
static link_read read_link(int folder, const char *part, char *target, size_t size)
{
    file_look status;
    ssize_t length;
#ifdef O_PATH
    const int link = openat(folder, part, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
        return errno == ENOENT ? link_not_a_link : link_read_failed;
    }
    if (look_at_descriptor(link, &status) != 1 || !S_ISLNK(status.kind)) {
        close(link);
        return link_not_a_link;
    }
    if (foreign_owner(status.owner)) {
        close(link);
        return link_foreign;
    }
    length = readlinkat(link, "", target, size);
    close(link);
#else
    if (look_at_name(folder, part, &status) != 1 || !S_ISLNK(status.kind)) {
        return link_not_a_link;
    }
    if (foreign_owner(status.owner)) {
        return link_foreign;
    }
    length = readlinkat(folder, part, target, size);
#endif
    if (length <= 0 || static_cast<size_t>(length) >= size) {
        return link_read_failed;
    }
    target[length] = '\0';
    return link_read_done;
}

// What a walk is for: opening the last part, or only looking at it.
struct walk_goal {
    int open_flags;  // for opening; -1 to look only
    int opened;      // the descriptor opened
    file_look looked;
};

enum walk_result { walk_done, walk_absent, walk_foreign_link, walk_open_error, walk_failed };

// Follows the link part of folder; tells whether the walk goes on. Every
// link, and every name swapped under the walk, counts towards the limit.
static walk_result follow_link(path_rest *rest, int folder, const char *part, size_t next, int *links)
{
    if (++*links > links_followed_at_most) {
        return walk_failed;
    }
    char target[PATH_MAX + 1];
    switch (read_link(folder, part, target, sizeof target)) {
    case link_foreign:
        return walk_foreign_link;
    case link_not_a_link:
        // Swapped meanwhile: the part is looked at again.
        return walk_done;
    case link_read_done:
        break;
    default:
        return walk_failed;
    }
    return splice_link(rest, target, next) ? walk_done : walk_failed;
}

// Looks the name up one part at a time, as the kernel would, but with every
// folder opened without following links, every link's owner checked before
// its target is read, and the last part opened (or looked at) without
// following a link. An open that fails leaves its errno.
static walk_result walk(const char *name, walk_goal *goal)
{
    path_rest rest;
    const size_t name_length = std::strlen(name);
    if (name_length >= sizeof rest.text) {
        return walk_failed;
    }
    std::memcpy(rest.text, name, name_length + 1);
    rest.at = 0;
    int folder = AT_FDCWD;
    int links = 0;
    walk_result result = walk_failed;
    for (;;) {
        if (rest.text[rest.at] == '/') {
            const int root = open("/", folder_flags);
            if (folder != AT_FDCWD) {
                close(folder);
            }
            folder = root;
            if (folder < 0) {
                return walk_failed;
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

        if (last && goal->open_flags != -1) {
            int fd;
            do {
                fd = openat(folder, part, goal->open_flags | O_NOFOLLOW);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0) {
                goal->opened = fd;
                result = walk_done;
                break;
            }
            if (errno != ELOOP) {
                result = walk_open_error;
                break;
            }
            // A link: its owner decides whether it is followed.
            result = follow_link(&rest, folder, part, next, &links);
            if (result != walk_done) {
                break;
            }
            continue;
        }

        file_look status;
        if (look_at_name(folder, part, &status) != 1) {
            result = errno == ENOENT || errno == ENOTDIR ? walk_absent : walk_failed;
            break;
        }
        if (S_ISLNK(status.kind)) {
            result = follow_link(&rest, folder, part, next, &links);
            if (result != walk_done) {
                break;
            }
            continue;
        }
        if (last) {
            goal->looked = status;
            result = walk_done;
            break;
        }
        if (!S_ISDIR(status.kind)) {
            result = walk_absent;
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
    const int walk_errno = errno;
    if (folder != AT_FDCWD) {
        close(folder);
    }
    errno = walk_errno;
    return result;
}

file_open_result locked_file_open(const char *name, file_access access, locked_file *file)
{
    // No O_CREAT: the file is never created. O_NONBLOCK: a FIFO in its place
    // must not hang the open, and a lease makes it fail instead of waiting.
    walk_goal goal = {};
    goal.open_flags = (access == access_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    switch (walk(name, &goal)) {
    case walk_done:
        file->handle = goal.opened;
        return file_opened;
    case walk_absent:
        return file_absent;
    case walk_foreign_link:
        return file_through_foreign_link;
    case walk_open_error:
        return open_error(errno);
    default:
        return file_open_failed;
    }
}

static lock_result lock_error(int error)
{
    switch (error) {
    case EWOULDBLOCK:
#if EACCES != EWOULDBLOCK
    case EACCES:  // a record lock that another holder has, on some systems
#endif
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

static lock_result try_flock(int fd)
{
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return lock_taken;
        }
        if (errno != EINTR) {
            return lock_error(errno);
        }
    }
}

// The byte that the Windows build locks: far beyond any content, so that
// reads and writes of the content are never held up by it.
static const off_t record_lock_offset = static_cast<off_t>(1) << 62;

static lock_result try_record_lock(int fd, short type)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = record_lock_offset;
    range.l_len = 1;
#ifdef F_OFD_SETLK
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    for (;;) {
        if (fcntl(fd, command, &range) == 0) {
            return lock_taken;
        }
        if (errno != EINTR) {
            return lock_error(errno);
        }
    }
}

lock_result locked_file_try_lock(const locked_file *file)
{
    const int fd = descriptor_of(file);
    const lock_result whole = try_flock(fd);
    if (whole == lock_busy || whole == lock_failed) {
        return whole;
    }
    lock_result record = try_record_lock(fd, F_WRLCK);
    // A file open for reading only takes the record lock shared: it is never
    // written, and a writer's lock still keeps it out.
    if (record == lock_failed && errno == EBADF) {
        record = try_record_lock(fd, F_RDLCK);
    }
    if (record == lock_busy || record == lock_failed) {
        if (whole == lock_taken) {
            flock(fd, LOCK_UN);
        }
        return record;
    }
    // Either lock is enough where the other is not supported.
    return whole == lock_taken || record == lock_taken ? lock_taken : lock_unsupported;
}

int locked_file_status(const locked_file *file, file_status *status)
{
    file_look found;
    if (look_at_descriptor(descriptor_of(file), &found) != 1) {
        return -1;
    }
    status->identity = found.identity;
    status->size = found.size;
    status->links = found.links;
    status->regular = S_ISREG(found.kind);
    return 1;
}

name_look_result identity_at_name(const char *name, file_identity *identity)
{
    walk_goal goal = {};
    goal.open_flags = -1;
    switch (walk(name, &goal)) {
    case walk_done:
        *identity = goal.looked.identity;
        return name_found;
    case walk_absent:
        return name_absent;
    case walk_foreign_link:
        return name_through_foreign_link;
    default:
        return name_look_failed;
    }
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

// A write past the file-size limit would stop part-way and raise SIGXFSZ,
// which ends the process; such a write is refused before it starts. The
// limit is read once: it is the process's own, set before it started.
static bool within_size_limit(int64_t end)
{
    static bool known = false;
    static rlimit limit;
    if (!known) {
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            limit.rlim_cur = RLIM_INFINITY;
        }
        known = true;
    }
    return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(end) <= limit.rlim_cur;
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

int locked_file_sync(const locked_file *file)
{
    int result;
    do {
        result = fdatasync(descriptor_of(file));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 1 : -1;
}

void locked_file_close(locked_file *file)
{
    // The close lets go of the lock.
    close(descriptor_of(file));
    file->handle = -1;
}
