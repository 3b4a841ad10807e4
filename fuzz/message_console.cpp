#include "message_console.h"

#include <cstring>
#include <map>

#include "platform/console.h"

std::string message_output;
std::string message_errors;

void console_prepare()
{
}

text_form console_text_form()
{
    return text_form_shift_jis;
}

long console_convert_text(const char *, bool, char *, size_t)
{
    return -1;
}

int console_write_text(console_stream, const char *)
{
    return 1;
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
    return "\x01%1$s\x02\x01%2$s\x02\x01%3$s\x02";
}

int console_write_message(console_stream stream, const char *text)
{
    (stream == console_output ? message_output : message_errors) += text;
    return 1;
}

int console_read_char()
{
    return -1;
}

int console_key_mode_begin()
{
    return -1;
}

int console_read_key_code()
{
    return -1;
}

int console_input_arrives_within(int)
{
    return -1;
}

int console_drop_waiting_input()
{
    return -1;
}

void console_flush_input()
{
}

void console_key_mode_end()
{
}
