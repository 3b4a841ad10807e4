/*
 * Feeds console input from a caller's buffer through one shared read position, and drops whatever
 * is written.
 */
#include "memory_console.h"

#include "platform/console.h"

static const uint8_t *memory_input;
static size_t memory_input_size;
size_t memory_input_position;

void give_memory_input(const uint8_t *data, size_t size)
{
    // Only the pointer is kept, so the buffer must outlive the reads.
    memory_input = data;
    memory_input_size = size;
    memory_input_position = 0;
}

void console_prepare()
{
}

int console_write_text(console_stream, const char *)
{
    return 1;
}

void console_read_begin()
{
}

int console_read_char()
{
    // Bytes are unsigned, so 0xff reads as 255, distinct from the -1 at the end.
    return memory_input_position < memory_input_size ? memory_input[memory_input_position++] : -1;
}

// Memory is no terminal.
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
