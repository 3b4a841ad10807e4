/*
 * Appends each message to one of two strings, which nothing here clears, and swaps formats for a
 * fixed one.
 */
#include "message_console.h"

#include <cstring>

#include "platform/console.h"

std::string message_output;
std::string message_errors;

text_form console_text_form()
{
    return text_form_shift_jis;
}

long console_convert_text(const char *, bool, char *, size_t)
{
    return -1;
}

const char console_help_switch[] = "";

int console_arguments(int argc, char **argv, const char *const **arguments)
{
    *arguments = argv;
    return argc;
}

const char *console_translate(const char *message)
{
    if (std::strchr(message, '%') == nullptr) {
        return message;
    }
    // Given one text, add_formatted fills the first pair and leaves the others empty, as it skips
    // numbers beyond its count.
    return "\x01%1$s\x02\x01%2$s\x02\x01%3$s\x02";
}

int console_write_message(console_stream stream, const char *text)
{
    (stream == console_output ? message_output : message_errors) += text;
    return 1;
}
