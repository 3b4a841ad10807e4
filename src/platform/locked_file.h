// Access to one existing file through a single descriptor (handle) that
// carries its locks, its read and its rewrite. Each routine does one thing and
// reports what happened; what a result means for the caller, which links may
// be followed and which locks are taken are decided above.
#pragma once

#include <cstddef>
#include <cstdint>

struct locked_file {
    intptr_t handle;      // a descriptor on POSIX systems, a HANDLE on Windows
    int64_t locked_byte;  // the offset of the byte locked, -1 for none
};

// What makes a file the one it is, whatever its names: device and inode on
// POSIX systems, volume serial number and file ID on Windows.
struct file_identity {
    uint64_t volume;
    uint64_t file;
};

struct file_status {
    file_identity identity;
    int64_t size;    // bytes
    uint64_t links;  // names the file has; 0 once it was removed
    bool regular;    // a regular file, not a folder, FIFO, socket or device
};

// Who owns a symbolic link (or a junction), as the system reports it.
enum link_owner {
    owner_this_user,      // the user the process runs as
    owner_administrator,  // root on POSIX systems; SYSTEM or the Administrators on Windows
    owner_other,          // anyone else, or an owner that could not be read
};

// The caller's rule: whether a link of that owner may be followed.
using link_trust = bool (*)(link_owner owner);

enum file_access { access_read_write, access_read_only };

enum file_open_result {
    file_opened,
    file_absent,                  // no such file (the file is never created)
    file_access_denied,           // the file exists but may not be opened this way
    file_busy,                    // held off for now (a lease, a sharing conflict); may work later
    file_not_regular,             // a folder, FIFO, socket or device: looked at, never opened
    file_through_untrusted_link,  // a symbolic link that trusted() refused is on the way
    file_open_failed,
};

// Opens the existing file name with one look-up of it: each part of the way
// is taken from the folder found before it, a symbolic link only when
// trusted() accepts its owner, and the last part is looked at without
// following a link and without being opened for reading or writing; only a
// regular file is then opened, the one looked at. Never creates the file,
// never blocks, and never makes a terminal the controlling one.
file_open_result locked_file_open(const char *name, file_access access, link_trust trusted, locked_file *file);

enum lock_result {
    lock_taken,
    lock_busy,         // another holder has it
    lock_unsupported,  // the file system (or the system) has no such lock
    lock_failed,
};

enum lock_mode { lock_exclusive, lock_shared };

// Tries once, without waiting, to take a lock on the whole file that only
// other takers of such locks respect: flock on POSIX systems; Windows has
// none (lock_unsupported).
lock_result locked_file_try_lock_whole(const locked_file *file, lock_mode mode);

// Lets go of the lock on the whole file.
void locked_file_unlock_whole(const locked_file *file);

// Tries once, without waiting, to lock the one byte at offset, which need
// not exist: a record lock of the open file on POSIX systems (one that no
// other close by this process lets go of, where the system has those),
// LockFileEx on Windows, which Wine turns into a POSIX record lock. Shared
// locks of several holders go together; an exclusive one goes with none.
lock_result locked_file_try_lock_byte(locked_file *file, int64_t offset, lock_mode mode);

// The open file's identity, size, link count and kind. Returns 1, or -1.
int locked_file_status(const locked_file *file, file_status *status);

enum name_look_result {
    name_found,
    name_absent,
    name_through_untrusted_link,  // a symbolic link that trusted() refused is on the way
    name_not_regular,             // a folder, FIFO, socket or device is there
    name_look_failed,
};

// The identity of the regular file that name leads to now, found the way
// locked_file_open finds it, without opening it for reading or writing.
name_look_result identity_at_name(const char *name, link_trust trusted, file_identity *identity);

// Reads the file's next bytes, from its start on. Returns the count, 0 at
// its end, -1 on an error.
long locked_file_read(const locked_file *file, char *buffer, size_t size);

// Writes bytes at offset in one write. Returns the count written, which may
// be short, or -1; nothing is written where the end would pass the process's
// file-size limit.
long locked_file_write_at(const locked_file *file, int64_t offset, const char *bytes, size_t length);

// Sets the file's length: cuts it, or extends it with NUL bytes. Returns 1,
// or -1.
int locked_file_set_length(const locked_file *file, int64_t length);

// Makes what was written so far, and the file's length, last through a power
// cut. Returns 1, or -1.
int locked_file_sync(const locked_file *file);

// Lets go of every lock and closes the file.
void locked_file_close(locked_file *file);
