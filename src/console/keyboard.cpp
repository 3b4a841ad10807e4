#include "console/keyboard.h"

#include "generation/deadline.h"

// Whether the last character read was a carriage return.
static bool after_carriage_return = false;

int read_input_char()
{
    int ch = console_read_char();
    if (ch == '\n' && after_carriage_return) {
        ch = console_read_char();
    }
    after_carriage_return = ch == '\r';
    return ch;
}

int read_key_from_stream(int (*read_char)())
{
    const int ch = read_char();
    return ch == '\n' || ch == '\r' ? key_enter : ch;
}

// What still arrives within a tenth of a second of the last input is read,
// for at most a second; what is left then is thrown away.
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

int read_key()
{
    if (console_key_mode_begin() != 1) {
        return read_key_from_stream(read_input_char);
    }
    const int key = console_read_key_code();
    if (key != key_enter) {
        discard_waiting_input();
    }
    console_key_mode_end();
    return key;
}
