// What the tool needs from the operating system: a monotonic counter, one key
// read without echo, and console text output. One source file per platform
// implements it.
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

// Replaces the content of the existing file at path (through a symbolic link,
// the file it names) with the bytes, so that a reader at the same moment sees
// the old or the new content, never an empty or partial one. Returns 1 once
// replaced, -1 when the file is absent or not writable (it is never created),
// and 0 when this file cannot be replaced so here (not a regular file, no
// room for a temporary file beside it): the caller then writes it in place.
int replace_file_atomically(const char *path, const char *bytes, size_t length);
