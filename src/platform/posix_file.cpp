// The history file's access on POSIX systems.
#include "platform/platform.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

static bool write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

int replace_file_atomically(const char *path, const char *bytes, size_t length)
{
    char target[PATH_MAX];
    struct stat status;
    // The file must exist and be writable as it stands: a read-only file
    // keeps its content, as it would with an open for writing.
    if (realpath(path, target) == nullptr || stat(target, &status) != 0 || access(target, W_OK) != 0) {
        return -1;
    }
    char temporary[PATH_MAX + 8];
    if (!S_ISREG(status.st_mode) ||
        std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", target) >= static_cast<int>(sizeof temporary)) {
        return 0;
    }
    const int fd = mkstemp(temporary);
    if (fd < 0) {
        return 0;
    }
    // The new file takes the old one's permissions and, where allowed, its
    // owner (only root may give a file away; a failure there changes nothing).
    fchmod(fd, status.st_mode & 07777);
    const int owner_kept = fchown(fd, status.st_uid, status.st_gid);
    static_cast<void>(owner_kept);
    const bool written = write_all(fd, bytes, length);
    const bool closed = close(fd) == 0;
    // rename() swaps the whole file in at once for every reader.
    if (!written || !closed || rename(temporary, target) != 0) {
        unlink(temporary);
        return -1;
    }
    return 1;
}
