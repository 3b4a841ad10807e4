#include "generation/history_text.h"

#include <cstdio>
#include <cstring>

#include "shared/decimal_field.h"

// How the text's characters are stored: bytes (ASCII, or UTF-8 after its
// byte order mark), or UTF-16 in either byte order after its mark, as
// Notepad saves "Unicode".
enum text_form { form_bytes, form_utf16_little, form_utf16_big };

// The next character of the text at *position, -1 at its end. A character
// beyond ASCII comes as 0x80, which no number holds.
static int next_character(const char *text, size_t length, text_form form, size_t *position)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    if (form == form_bytes) {
        return *position < length ? bytes[(*position)++] : -1;
    }
    if (length - *position < 2) {
        return -1;
    }
    const unsigned first = bytes[*position];
    const unsigned second = bytes[*position + 1];
    *position += 2;
    const unsigned unit = form == form_utf16_little ? first | second << 8 : first << 8 | second;
    return unit < 0x80 ? static_cast<int>(unit) : 0x80;
}

int parse_history(const char *text, size_t length, int32_t values[history_slots], int32_t *index)
{
    int32_t fields[4] = {0, 0, 0, default_history_index};
    int fields_read = 0;
    size_t position = 0;
    text_form form = form_bytes;
    // Editors on Windows start UTF-8 and UTF-16 files with a byte order mark.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
        position = 3;
    } else if (length >= 2 && std::memcmp(text, "\xFF\xFE", 2) == 0) {
        form = form_utf16_little;
        position = 2;
    } else if (length >= 2 && std::memcmp(text, "\xFE\xFF", 2) == 0) {
        form = form_utf16_big;
        position = 2;
    }
    decimal_field field;
    decimal_field_begin(&field);
    int ch = next_character(text, length, form, &position);
    while (fields_read < 4) {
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
        ch = next_character(text, length, form, &position);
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
