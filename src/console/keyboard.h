// What the dialogue reads, and what it means: characters of standard input
// with every kind of line end as one, the bounds, and the keys that answer
// the repeat question and the failure report.
#pragma once

#include <cstdint>

#include "platform/console.h"

// Code of the Enter key, from read_key().
constexpr int key_enter = 13;

// What read_input_char() gives where the program was stopped and continued
// while it waited for input: nothing was read.
constexpr int input_continued = console_read_continued;

// Starts reading standard input afresh: no line end is half read, no bound
// half read, and the input has not ended.
void input_begin();

// The next character of standard input, -1 at its end, or input_continued.
// LF, CR and CR LF each end one line, and each comes as one '\n'. Ctrl+Z
// (0x1A) ends the input, as on Windows consoles, on every platform; once
// ended, the input stays ended.
int read_input_char();

enum bound_read_result {
    bound_end_of_input = -1,
    bound_not_a_number = 0,
    bound_read_ok = 1,
    bound_continued = 2,  // stopped and continued meanwhile: the next call goes on with the bound
};

// Reads one bound as "%d%*c" does: white space (line ends too) is skipped,
// then an optional sign and decimal digits, then one more character of any
// kind is consumed. Input that is no number in the signed 32-bit range gives
// bound_not_a_number with the rest of its line, its line end included,
// dropped; the end of input gives bound_end_of_input.
int read_bound(int32_t *bound);

// From the first request to the end: where standard input is a terminal or
// console, it gives single keys without echo, and keys typed meanwhile wait
// for read_key(), unseen; on a POSIX terminal Ctrl+C and Ctrl+Z are keys
// then, not signals.
void keys_begin();

// One key for the repeat question. With keys_begin() in effect: Enter is a
// carriage return or a line feed (Ctrl+J); after any other key, whatever
// else is waiting (the rest of the key's codes, a paste, keys typed
// meanwhile) is thrown away, so that none of it reaches the program that
// runs next. Otherwise, one character of standard input, a line end being
// Enter. Returns key_enter for Enter, another code for any other key, -1 at
// the end of input.
int read_key();

// The wait after the failure report: one character of standard input, in
// the terminal's line mode as at the prompts; on a terminal or console what
// else is waiting then is thrown away, as after the ending key.
void wait_for_enter();

// Ends what keys_begin() started; safe to call twice.
void keys_end();
