/*
 * Maps either line-end character to key_enter, so CR LF yields it twice.
 */
#include "platform/platform.h"

int read_key_from_stream()
{
    const int ch = console_read_char();
    if (ch == '\n' || ch == '\r') {
        return key_enter;
    }
    return ch;
}
