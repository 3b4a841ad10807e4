// The console: text output, standard input read as a stream, and the
// keyboard read one key at a time. Each routine does one thing; what a key
// means and what happens to input left behind is decided above.
#pragma once

// Code of the Enter key, from console_read_key_code() and above.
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

// Makes the terminal or console on standard input give single keys at once
// and without echo, Ctrl+C and Ctrl+Z as keys too. Returns 1, or -1 when
// standard input is none (a file, a pipe) or cannot be switched.
int console_key_mode_begin();

// Reads one key in key mode. Returns key_enter for Enter, another code for
// any other key (for a key that sends several codes, the first of them), -1
// at the end of input.
int console_read_key_code();

// Waits up to the given thousandths of a second for input in key mode.
// Returns 1 when some is waiting, 0 when none came, -1 when the input has
// ended or cannot be waited on.
int console_input_arrives_within(int milliseconds);

// Reads and drops what input is waiting now, without waiting for more.
// Returns 1, or -1 at the end of input.
int console_drop_waiting_input();

// Throws away all input the terminal or console still holds.
void console_flush_input();

// Puts the terminal or console back as key mode found it; safe to call twice.
void console_key_mode_end();
