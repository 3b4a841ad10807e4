#include "console/keyboard.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "shared/deadline.h"
#include "shared/decimal_field.h"

// Ctrl+Z: the end of the input, as a Windows console's text mode reads it.
static const int end_of_input_char = 0x1a;

// Whether the last byte read was a carriage return, whose line feed, if one
// follows, belongs to the same line end.
static bool after_carriage_return = false;

// Whether the input has ended: nothing after its end is read.
static bool input_ended = false;

// The bound being read, kept over a stop at its prompt.
static decimal_field bound_field;
static bool bound_under_way = false;

// Whether keys_begin() put standard input in key mode.
static bool keys_on = false;

void input_begin()
{
    console_read_begin();
    after_carriage_return = false;
    input_ended = false;
    bound_under_way = false;
}

// The next byte, the end of input (-1), or input_continued.
static int next_byte()
{
    if (input_ended) {
        return -1;
    }
    const int ch = console_read_char();
    if (ch == -1 || ch == end_of_input_char) {
        input_ended = true;
        return -1;
    }
    return ch;
}

int read_input_char()
{
    int ch = next_byte();
    if (ch == '\n' && after_carriage_return) {
        ch = next_byte();
    }
    if (ch == input_continued) {
        // The carriage return's line feed may still come.
        return ch;
    }
    after_carriage_return = ch == '\r';
    return ch == '\r' ? '\n' : ch;
}

int read_bound(int32_t *bound)
{
    if (!bound_under_way) {
        decimal_field_begin(&bound_field);
        bound_under_way = true;
    }
    int ch;
    decimal_step step;
    do {
        ch = read_input_char();
        if (ch == input_continued) {
            return bound_continued;
        }
        step = decimal_field_feed(&bound_field, ch, bound);
    } while (step == decimal_more);
    bound_under_way = false;
    if (step == decimal_done) {
        // The character after the digits is read already: it is the one "%*c" discards.
        return bound_read_ok;
    }
    // Not a number: drop what is left of the line, its line end included.
    while (ch != '\n' && ch != -1) {
        ch = read_input_char();
    }
    return ch == -1 ? bound_end_of_input : bound_not_a_number;
}

void keys_begin()
{
    keys_on = console_key_mode_begin() == 1;
}

void keys_end()
{
    if (keys_on) {
        console_key_mode_end();
        keys_on = false;
    }
}

// What still arrives within a tenth of a second of the last input is read,
// for at most a second; what is left then is thrown away. Each piece read is
// one call, so the deadline holds however much is waiting.
static const int quiet_ms = 100;
static const int64_t drain_at_most_ms = 1000;

static void discard_waiting_input()
{
    deadline limit;
    deadline_start(&limit, &platform_clock, drain_at_most_ms);
    while (!deadline_passed(&limit) && console_input_arrives_within(quiet_ms) == 1 &&
           console_drop_waiting_input() == 1) {
    }
    console_flush_input();
}

// The next character that is not a continue.
static int read_char_past_continues()
{
    int ch;
    while ((ch = read_input_char()) == input_continued) {
    }
    return ch;
}

int read_key()
{
    if (!keys_on) {
        const int ch = read_char_past_continues();
        return ch == '\n' ? key_enter : ch;
    }
    // Enter sends a carriage return; Ctrl+J, and an Enter typed ahead while
    // a terminal still translated it, a line feed. A key that sends several
    // codes (an escape sequence, or 0 or 224 and a second code on Windows)
    // ends on its first; the rest is waiting and goes with the discard.
    const int code = console_read_key_code();
    if (code == '\r' || code == '\n') {
        return key_enter;
    }
    if (code != -1) {
        discard_waiting_input();
    }
    return code;
}

void wait_for_enter()
{
    if (!keys_on) {
        read_char_past_continues();
        return;
    }
    keys_end();
    read_char_past_continues();
    discard_waiting_input();
}
