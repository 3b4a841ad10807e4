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

struct file_status {
    file_identity identity;
    int64_t size;    // bytes
    uint64_t links;  // names the file has; 0 once it was removed
    bool regular;    // a regular file, not a folder, FIFO, socket or device
};

enum file_access { access_read_write, access_read_only };

enum file_open_result {
    file_opened,
    file_absent,                // no such file (the file is never created)
    file_access_denied,         // the file exists but may not be opened this way
    file_busy,                  // held off for now (a lease, a sharing conflict); may work later
    file_not_regular,           // a folder, socket or device that cannot be opened as a file
    file_through_foreign_link,  // a symbolic link owned by neither this user nor root is on the way
    file_open_failed,
};

// Opens the existing file name with one look-up of it: each part of the way
// is taken from the folder found before it, a symbolic link only when this
// user or root owns it, and the last part without following a link. Never
// creates the file, never blocks on a FIFO and never makes a terminal the
// controlling one.
file_open_result locked_file_open(const char *name, file_access access, locked_file *file);

enum lock_result {
    lock_taken,
    lock_busy,         // another holder has it
    lock_unsupported,  // the file system has no locks
    lock_failed,
};

// Tries once to take the tool's exclusive lock, without waiting. Other
// copies of the tool, and other programs that take it the same way, exclude
// each other: flock on POSIX systems, LockFileEx on the byte at offset 2^62
// on Windows.
lock_result locked_file_try_lock(const locked_file *file);

// The open file's identity, size, link count and kind. Returns 1, or -1.
int locked_file_status(const locked_file *file, file_status *status);

enum name_look_result {
    name_found,
    name_absent,
    name_through_foreign_link,  // a symbolic link owned by neither this user nor root is on the way
    name_look_failed,
};

// The identity of the file that name leads to now, found the way
// locked_file_open finds it, without opening it.
name_look_result identity_at_name(const char *name, file_identity *identity);

// Reads the file's next bytes, from its start on. Returns the count, 0 at
// its end, -1 on an error.
long locked_file_read(const locked_file *file, char *buffer, size_t size);

// Writes bytes at offset in one write. Returns the count written, which may
// be short, or -1; nothing is written where the end would pass the process's
// file-size limit.
long locked_file_write_at(const locked_file *file, int64_t offset, const char *bytes, size_t length);

// Cuts (or extends) the file to length bytes. Returns 1, or -1.
int locked_file_cut(const locked_file *file, int64_t length);

// Makes what was written so far, and the file's length, last through a power
// cut. Returns 1, or -1.
int locked_file_sync(const locked_file *file);

// Lets go of the lock and closes the file.
void locked_file_close(locked_file *file);
