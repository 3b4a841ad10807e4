// Reads one signed decimal integer from a stream of characters the way the
// scanf directive "%d" does, fed one character at a time.
#pragma once

#include <cstdint>

struct decimal_field {
    int state;  // before the number, after its sign, or in its digits
    bool negative;
    int64_t magnitude;  // at most 10 * 2^31 + 9: a digit past 2^31 fails the field
};

enum decimal_step {
    decimal_more,    // the character was taken; feed the next one
    decimal_done,    // the number is complete; the character is not part of it
    decimal_failed,  // the character cannot continue a number, or it is out of range
};

// Starts a field: white space first, then an optional sign, then digits.
void decimal_field_begin(decimal_field *field);

// Feeds one character, -1 for the end of the input. On decimal_done, *value
// holds the number. Numbers outside the signed 32-bit range fail.
decimal_step decimal_field_feed(decimal_field *field, int ch, int32_t *value);
