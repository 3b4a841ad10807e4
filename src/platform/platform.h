// What the tool needs from the operating system: a monotonic counter, one key
// read without echo, console text output, and locked access to the history
// file. Each platform implements it in one source file per concern.
#pragma once

#include <cstddef>
#include <cstdint>

// Code that console_read_key() returns for the Enter key.
constexpr int key_enter = 13;

// Prepares the process for the dialogue: a standard descriptor left closed is
// taken so that no file opened later gets its number (writes to a closed
// standard output still fail), then the locale and the output encoding are
// set up. Call once, before anything else.
void console_prepare();

// Writes a text given in Shift_JIS to standard output, in the console's
// encoding, all of it before returning, so that it is shown before any input
// is awaited. Returns 1, or -1 when the text could not be written.
int console_write(const char *sjis_text);

// Reads the next character of standard input, waiting for one also where the
// descriptor was left non-blocking. Returns -1 at the end of input or on a
// read error.
int console_read_char();

// Reads one key press at once and without echo. Returns key_enter for Enter,
// another code for any other key, and -1 at the end of input. After any key
// but Enter, whatever else is pending on the terminal's input is discarded.
int console_read_key();

// console_read_key() for standard input that is no terminal or console: one
// character of the stream; a line feed or carriage return is Enter.
int read_key_from_stream();

// Current reading of the monotonic high-resolution counter, in ticks.
int64_t read_counter();

// Ticks per second of read_counter().
int64_t read_counter_frequency();

// One request's hold on an existing file: a single descriptor (handle) that
// carries the lock, the read and the rewrite, so that no other descriptor of
// the file is ever opened and closed while the lock is held.
struct locked_file {
    intptr_t handle;
    bool writable;  // false when the file could be opened for reading only
};

// Opens the existing regular file name (through symbolic links; never
// creating it) and takes an exclusive lock on it, waiting at most wait_ms
// milliseconds for another holder to let go. A file that cannot be opened for
// writing is opened for reading, and its writes then fail. Where the file
// system has no locks the file is used unlocked. Returns 1, or -1 when the
// file is absent, unreadable, not a regular file, or still locked at the end.
int locked_file_open(const char *name, int64_t wait_ms, locked_file *file);

// Reads the file's next bytes, from its start on. Returns the count, 0 at
// its end, -1 on an error.
long locked_file_read(const locked_file *file, char *buffer, size_t size);

// Size of the file in bytes, or -1.
int64_t locked_file_size(const locked_file *file);

// Writes all the bytes at the start of the file, or nothing where that would
// pass the process's file-size limit. Returns 1, or -1.
int locked_file_write_at_start(const locked_file *file, const char *bytes, size_t length);

// Cuts the file to length bytes. Returns 1, or -1.
int locked_file_cut(const locked_file *file, int64_t length);

// Lets go of the lock and closes the file.
void locked_file_close(locked_file *file);
