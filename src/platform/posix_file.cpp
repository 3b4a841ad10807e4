// Files on POSIX systems: one descriptor per use, found by a walk of its
// name that follows only the links the caller trusts and opens nothing but a
// regular file, with flock and record locks on it.
#include "platform/locked_file.h"
#include "platform/posix_retry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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
    default:
        return file_open_failed;
    }
}

// Folders on the way, and the last part before it is known to be a regular
// file, are opened only to look at them, never through a link.
#ifdef O_PATH
static const int folder_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
static const int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The kernel's own limit on links followed in one lookup.
static const int links_followed_at_most = 40;

static link_owner owner_of(uid_t owner)
{
    if (owner == geteuid()) {
        return owner_this_user;
    }
    return owner == 0 ? owner_administrator : owner_other;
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
// write stamp it anew, which costs that write time.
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

static bool same_identity(const file_identity &a, const file_identity &b)
{
    return a.volume == b.volume && a.file == b.file;
}

// What a name in folder is, not following a link there.
static int look_at_name(int folder, const char *part, file_look *found)
{
    return look(folder, part, AT_SYMLINK_NOFOLLOW, found);
}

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

enum walk_result {
    walk_done,
    walk_goes_on,  // a link was followed, or a name swapped meanwhile is looked at again
    walk_absent,
    walk_not_regular,
    walk_untrusted_link,
    walk_open_error,  // errno tells why the last part could not be opened
    walk_failed,
};

// One look-up of a name, a part at a time, from the folder reached so far.
struct walk {
    path_rest rest;
    int folder;  // AT_FDCWD, or the descriptor of the folder reached
    int links;   // links followed so far, and names swapped under the walk
    link_trust trusted;
};

// What the walk does with the last part: only look at it, or open it.
enum walk_aim { aim_look, aim_open };

struct walk_goal {
    walk_aim aim;
    int open_flags;  // for aim_open
    int opened;      // the descriptor opened
    file_look looked;
};

// A name swapped under the walk is looked at again, as often as links are
// followed at most.
static walk_result look_again(walk *state)
{
    return ++state->links > links_followed_at_most ? walk_failed : walk_goes_on;
}

static void move_to_folder(walk *state, int folder)
{
    if (state->folder != AT_FDCWD) {
        close(state->folder);
    }
    state->folder = folder;
}

// A path that starts with a slash starts again from the root.
static walk_result take_root(walk *state)
{
    if (state->rest.text[state->rest.at] != '/') {
        return walk_goes_on;
    }
    move_to_folder(state, retry_interrupted([] { return open("/", folder_flags); }));
    if (state->folder < 0) {
        state->folder = AT_FDCWD;
        return walk_failed;
    }
    while (state->rest.text[state->rest.at] == '/') {
        ++state->rest.at;
    }
    return walk_goes_on;
}

// The next name into part, and the position after it and its slashes in
// *next. Returns false when the name is too long.
static bool next_part(const walk *state, char part[NAME_MAX + 1], size_t *next)
{
    const char *text = state->rest.text;
    size_t end = state->rest.at;
    while (text[end] != '/' && text[end] != '\0') {
        ++end;
    }
    if (end - state->rest.at > NAME_MAX) {
        return false;
    }
    if (end == state->rest.at) {
        // An empty name, or a path that ends in a slash: the folder reached.
        std::memcpy(part, ".", 2);
    } else {
        std::memcpy(part, text + state->rest.at, end - state->rest.at);
        part[end - state->rest.at] = '\0';
    }
    while (text[end] == '/') {
        ++end;
    }
    *next = end;
    return true;
}

// Follows the link that link_fd (or, without one, part of the folder)
// holds, whose look is given: its owner decides whether it is followed, and
// its target, read from the same link where the system can, takes its place.
static walk_result follow_link(walk *state, int link_fd, const char *part, size_t next, const file_look &link)
{
    if (++state->links > links_followed_at_most) {
        return walk_failed;
    }
    if (!state->trusted(owner_of(link.owner))) {
        return walk_untrusted_link;
    }
    char target[PATH_MAX + 1];
    const ssize_t length = link_fd >= 0 ? readlinkat(link_fd, "", target, sizeof target)
                                        : readlinkat(state->folder, part, target, sizeof target);
    if (length < 0 && errno == EINVAL) {
        // Swapped for something else meanwhile.
        return look_again(state);
    }
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        return walk_failed;
    }
    target[length] = '\0';
    return splice_link(&state->rest, target, next) ? walk_goes_on : walk_failed;
}

// Takes the link part in the folder: its owner and target come from one
// open of the link itself where the system can, even if the name is swapped
// meanwhile.
static walk_result take_link(walk *state, const char *part, size_t next)
{
    file_look link;
#ifdef O_PATH
    const int link_fd = retry_interrupted([&] { return openat(state->folder, part, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (link_fd < 0) {
        return errno == ENOENT ? look_again(state) : walk_failed;
    }
    walk_result result = walk_failed;
    if (look_at_descriptor(link_fd, &link) == 1) {
        result = S_ISLNK(link.kind) ? follow_link(state, link_fd, part, next, link) : look_again(state);
    }
    close(link_fd);
    return result;
#else
    if (look_at_name(state->folder, part, &link) != 1) {
        return errno == ENOENT ? look_again(state) : walk_failed;
    }
    return S_ISLNK(link.kind) ? follow_link(state, -1, part, next, link) : look_again(state);
#endif
}

// Goes into the folder part, which was looked at as one.
static walk_result enter_folder(walk *state, const char *part, size_t next)
{
    const int inner = retry_interrupted([&] { return openat(state->folder, part, folder_flags); });
    if (inner < 0) {
        // A link or another kind swapped in meanwhile.
        return errno == ELOOP || errno == ENOTDIR ? look_again(state) : walk_failed;
    }
    move_to_folder(state, inner);
    state->rest.at = next;
    return walk_goes_on;
}

// Opens part of the folder by name, without following a link, and keeps it
// only when it is still the regular file looked at.
static walk_result open_by_name_if_same(walk *state, const char *part, walk_goal *goal)
{
    const int fd = retry_interrupted([&] { return openat(state->folder, part, goal->open_flags | O_NOFOLLOW); });
    if (fd < 0) {
        return errno == ELOOP ? look_again(state) : walk_open_error;
    }
    file_look opened;
    if (look_at_descriptor(fd, &opened) != 1 || !S_ISREG(opened.kind) ||
        !same_identity(opened.identity, goal->looked.identity)) {
        close(fd);
        return look_again(state);
    }
    goal->opened = fd;
    return walk_done;
}

// The last part, only looked at: a link is followed; any kind is reported.
static walk_result look_at_last_part(walk *state, const char *part, size_t next, walk_goal *goal)
{
    file_look found;
    if (look_at_name(state->folder, part, &found) != 1) {
        return errno == ENOENT || errno == ENOTDIR ? walk_absent : walk_failed;
    }
    if (S_ISLNK(found.kind)) {
        return take_link(state, part, next);
    }
    if (!S_ISREG(found.kind)) {
        return walk_not_regular;
    }
    goal->looked = found;
    return walk_done;
}

#ifdef O_PATH
// Opens for reading or writing the regular file that path_fd holds open to
// look at: reopened from that descriptor, so that nothing swapped in at the
// name meanwhile is ever opened. Without /proc, where there is no such
// reopening, by name, kept only when it is the file looked at.
static walk_result reopen_looked_at(walk *state, const char *part, int path_fd, walk_goal *goal)
{
    char own_path[40];
    std::snprintf(own_path, sizeof own_path, "/proc/self/fd/%d", path_fd);
    const int fd = retry_interrupted([&] { return open(own_path, goal->open_flags); });
    if (fd >= 0) {
        goal->opened = fd;
        return walk_done;
    }
    return errno == ENOENT ? open_by_name_if_same(state, part, goal) : walk_open_error;
}

// The last part, to be opened: looked at through a descriptor that opens it
// for nothing but looking, without following a link, and opened for reading
// or writing only as the regular file that this look found.
static walk_result open_last_part(walk *state, const char *part, size_t next, walk_goal *goal)
{
    const int path_fd = retry_interrupted([&] { return openat(state->folder, part, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
    if (path_fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? walk_absent : walk_open_error;
    }
    file_look found;
    walk_result result = walk_failed;
    if (look_at_descriptor(path_fd, &found) != 1) {
        result = walk_failed;
    } else if (S_ISLNK(found.kind)) {
        result = follow_link(state, path_fd, part, next, found);
    } else if (!S_ISREG(found.kind)) {
        result = walk_not_regular;
    } else {
        goal->looked = found;
        result = reopen_looked_at(state, part, path_fd, goal);
    }
    const int error = errno;
    close(path_fd);
    errno = error;
    return result;
}
#else
// The last part, to be opened, where the system cannot open it for looking
// alone: looked at by name, then opened by name and kept only when it is the
// regular file looked at. A FIFO swapped in between the two is opened, and
// closed unused.
static walk_result open_last_part(walk *state, const char *part, size_t next, walk_goal *goal)
{
    const walk_result looked = look_at_last_part(state, part, next, goal);
    return looked == walk_done ? open_by_name_if_same(state, part, goal) : looked;
}
#endif

// A part on the way: a link is followed, a folder entered.
static walk_result take_folder_part(walk *state, const char *part, size_t next)
{
    file_look status;
    if (look_at_name(state->folder, part, &status) != 1) {
        return errno == ENOENT || errno == ENOTDIR ? walk_absent : walk_failed;
    }
    if (S_ISLNK(status.kind)) {
        return take_link(state, part, next);
    }
    if (!S_ISDIR(status.kind)) {
        return walk_absent;
    }
    return enter_folder(state, part, next);
}

// Looks the name up one part at a time, as the kernel would, but with every
// folder opened without following links, every link's owner judged by
// trusted() before its target is read, and the last part taken as the goal
// asks. An open that fails leaves its errno.
static walk_result walk_name(const char *name, link_trust trusted, walk_goal *goal)
{
    walk state;
    const size_t name_length = std::strlen(name);
    if (name_length >= sizeof state.rest.text) {
        return walk_failed;
    }
    std::memcpy(state.rest.text, name, name_length + 1);
    state.rest.at = 0;
    state.folder = AT_FDCWD;
    state.links = 0;
    state.trusted = trusted;
    walk_result result = walk_goes_on;
    while (result == walk_goes_on) {
        result = take_root(&state);
        if (result != walk_goes_on) {
            break;
        }
        char part[NAME_MAX + 1];
        size_t next = 0;
        if (!next_part(&state, part, &next)) {
            result = walk_failed;
            break;
        }
        const bool last = state.rest.text[next] == '\0';
        if (!last) {
            result = take_folder_part(&state, part, next);
        } else if (goal->aim == aim_open) {
            result = open_last_part(&state, part, next, goal);
        } else {
            result = look_at_last_part(&state, part, next, goal);
        }
    }
    const int walk_errno = errno;
    move_to_folder(&state, AT_FDCWD);
    errno = walk_errno;
    return result;
}

file_open_result locked_file_open(const char *name, file_access access, link_trust trusted, locked_file *file)
{
    // No O_CREAT: the file is never created. O_NONBLOCK: a lease makes the
    // open fail instead of waiting.
    walk_goal goal = {};
    goal.aim = aim_open;
    goal.open_flags = (access == access_read_write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    switch (walk_name(name, trusted, &goal)) {
    case walk_done:
        file->handle = goal.opened;
        file->locked_byte = -1;
        return file_opened;
    case walk_absent:
        return file_absent;
    case walk_not_regular:
        return file_not_regular;
    case walk_untrusted_link:
        return file_through_untrusted_link;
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

lock_result locked_file_try_lock_whole(const locked_file *file, lock_mode mode)
{
    const int operation = (mode == lock_exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    return retry_interrupted([&] { return flock(descriptor_of(file), operation); }) == 0 ? lock_taken
                                                                                         : lock_error(errno);
}

void locked_file_unlock_whole(const locked_file *file)
{
    flock(descriptor_of(file), LOCK_UN);
}

lock_result locked_file_try_lock_byte(locked_file *file, int64_t offset, lock_mode mode)
{
    struct flock range = {};
    range.l_type = mode == lock_exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = 1;
#ifdef F_OFD_SETLK
    const int command = F_OFD_SETLK;
#else
    const int command = F_SETLK;
#endif
    if (retry_interrupted([&] { return fcntl(descriptor_of(file), command, &range); }) != 0) {
        return lock_error(errno);
    }
    file->locked_byte = offset;
    return lock_taken;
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

name_look_result identity_at_name(const char *name, link_trust trusted, file_identity *identity)
{
    walk_goal goal = {};
    goal.aim = aim_look;
    switch (walk_name(name, trusted, &goal)) {
    case walk_done:
        *identity = goal.looked.identity;
        return name_found;
    case walk_absent:
        return name_absent;
    case walk_untrusted_link:
        return name_through_untrusted_link;
    case walk_not_regular:
        return name_not_regular;
    default:
        return name_look_failed;
    }
}

long locked_file_read(const locked_file *file, char *buffer, size_t size)
{
    return static_cast<long>(retry_interrupted([&] { return read(descriptor_of(file), buffer, size); }));
}

// A write past the file-size limit would stop part-way and raise SIGXFSZ,
// which ends the process; such a write is refused before it starts. The
// limit is read once: it is the process's own, set before it started.
static bool within_size_limit(int64_t end)
{
    static bool limit_read = false;
    static rlimit limit;
    if (!limit_read) {
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            limit.rlim_cur = RLIM_INFINITY;
        }
        limit_read = true;
    }
    return limit.rlim_cur == RLIM_INFINITY || static_cast<rlim_t>(end) <= limit.rlim_cur;
}

long locked_file_write_at(const locked_file *file, int64_t offset, const char *bytes, size_t length)
{
    if (!within_size_limit(offset + static_cast<int64_t>(length))) {
        return -1;
    }
    return static_cast<long>(
        retry_interrupted([&] { return pwrite(descriptor_of(file), bytes, length, static_cast<off_t>(offset)); }));
}

int locked_file_set_length(const locked_file *file, int64_t length)
{
    if (!within_size_limit(length)) {
        return -1;
    }
    return retry_interrupted([&] { return ftruncate(descriptor_of(file), static_cast<off_t>(length)); }) == 0 ? 1 : -1;
}

int locked_file_sync(const locked_file *file)
{
    return retry_interrupted([&] { return fdatasync(descriptor_of(file)); }) == 0 ? 1 : -1;
}

void locked_file_close(locked_file *file)
{
    // The close lets go of both locks.
    close(descriptor_of(file));
    file->handle = -1;
}
