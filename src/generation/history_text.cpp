#include "generation/history_text.h"

#include <cstdio>
#include <cstring>

#include "shared/decimal_field.h"

int parse_history(const char *text, size_t length, int32_t values[history_slots], int32_t *index)
{
    int32_t fields[4] = {0, 0, 0, default_history_index};
    int fields_read = 0;
    size_t position = 0;
    // Editors on Windows start UTF-8 files with a byte order mark.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        position = 3;
    }
    decimal_field field;
    decimal_field_begin(&field);
    while (fields_read < 4) {
        const int ch = position < length ? static_cast<unsigned char>(text[position]) : -1;
        const decimal_step step = decimal_field_feed(&field, ch, &fields[fields_read]);
        if (step == decimal_failed) {
            break;
        }
        if (step == decimal_done) {
            ++fields_read;
            // The character after a number may already begin the next one
            // ("1-2"): it is fed again to a new field.
            decimal_field_begin(&field);
            continue;
        }
        ++position;
    }
    for (int slot = 0; slot < history_slots; ++slot) {
        values[slot] = fields[slot];
    }
    *index = fields[3];
    return fields_read;
}

size_t format_history(const int32_t values[history_slots], int32_t index, char *buffer, size_t size)
{
    const int length = std::snprintf(buffer, size, "%d %d %d %d", static_cast<int>(values[0]),
                                     static_cast<int>(values[1]), static_cast<int>(values[2]), static_cast<int>(index));
    return length <= 0 || static_cast<size_t>(length) >= size ? 0 : static_cast<size_t>(length);
}

size_t format_history_image(const int32_t values[history_slots], int32_t index, size_t covered, char *buffer,
                            size_t size, size_t *text_length)
{
    const size_t length = format_history(values, index, buffer, size);
    *text_length = length;
    if (length == 0) {
        return 0;
    }
    if (covered > size) {
        covered = size;
    }
    if (covered <= length) {
        return length;
    }
    std::memset(buffer + length, ' ', covered - length);
    return covered;
}
