// Access to one existing file through a single descriptor (handle) that
// carries its lock, its read and its rewrite. Each routine does one thing and
// reports what happened; what a result means for the caller is decided above.
#pragma once

#include <cstddef>
#include <cstdint>

struct locked_file {
    intptr_t handle;  // a descriptor on POSIX systems, a HANDLE on Windows
};

// What makes a file the one it is, whatever its names: device and inode on
// POSIX systems, volume serial number and file ID on Windows.
struct file_identity {
    uint64_t volume;
    uint64_t file;
};

enum file_access { access_read_write, access_read_only };

enum file_open_result {
    file_opened,
    file_absent,         // no such file (the file is never created)
    file_access_denied,  // the file exists but may not be opened this way
    file_busy,           // held off for now (a lease, a sharing conflict); may work later
    file_not_regular,    // a folder, FIFO, socket or device
    file_open_failed,
};

// Opens the existing file name, through symbolic links, without blocking on
// a FIFO and without making a terminal the controlling one. Only a regular
// file stays open.
file_open_result locked_file_open(const char *name, file_access access, locked_file *file);

enum lock_result {
    lock_taken,
    lock_busy,         // another holder has it
    lock_unsupported,  // the file system has no locks
    lock_failed,
};

// Tries once to take the exclusive lock, without waiting. The lock is one
// that other copies of the tool and other tools take the same way: flock on
// POSIX systems, LockFileEx on the byte at offset 2^62 on Windows.
lock_result locked_file_try_lock(const locked_file *file);

// The identity of the open file. Returns 1, or -1.
int locked_file_identity(const locked_file *file, file_identity *identity);

enum name_look_result {
    name_found,
    name_absent,
    name_through_foreign_link,  // a symbolic link owned by neither this user nor root is on the way
    name_look_failed,
};

// The identity of the file that name leads to now, found without opening it
// and without following a link that the look then reports as foreign.
name_look_result identity_at_name(const char *name, file_identity *identity);

// Reads the file's next bytes, from its start on. Returns the count, 0 at
// its end, -1 on an error.
long locked_file_read(const locked_file *file, char *buffer, size_t size);

// Size of the file in bytes, or -1.
int64_t locked_file_size(const locked_file *file);

// Writes bytes at offset with one system call. Returns the count written,
// which may be short, or -1; nothing is written where the end would pass the
// process's file-size limit.
long locked_file_write_at(const locked_file *file, int64_t offset, const char *bytes, size_t length);

// Cuts (or extends) the file to length bytes. Returns 1, or -1.
int locked_file_cut(const locked_file *file, int64_t length);

// Lets go of the lock and closes the file.
void locked_file_close(locked_file *file);
