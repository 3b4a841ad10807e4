#include "generation/history_file.h"

#include <cstdio>

#include "platform/platform.h"

const char history_file_name[] = "rand_val_info.txt";

void history_scan_begin(history_scan *scan)
{
    scan->fields[0] = 0;
    scan->fields[1] = 0;
    scan->fields[2] = 0;
    scan->fields[3] = default_history_index;
    scan->fields_read = 0;
    decimal_field_begin(&scan->field);
}

bool history_scan_feed(history_scan *scan, int ch)
{
    int32_t value = 0;
    switch (decimal_field_feed(&scan->field, ch, &value)) {
    case decimal_more:
        return true;
    case decimal_done:
        scan->fields[scan->fields_read++] = value;
        if (scan->fields_read == 4) {
            return false;
        }
        // The character after a number may already begin the next one ("1-2").
        decimal_field_begin(&scan->field);
        return history_scan_feed(scan, ch);
    default:
        return false;
    }
}

static void take_scan(const history_scan *scan, int32_t values[history_slots], int32_t *index)
{
    for (int slot = 0; slot < history_slots; ++slot) {
        values[slot] = scan->fields[slot];
    }
    *index = scan->fields[3];
}

int parse_history(const char *text, size_t length, int32_t values[history_slots], int32_t *index)
{
    history_scan scan;
    history_scan_begin(&scan);
    size_t position = 0;
    while (history_scan_feed(&scan, position < length ? static_cast<unsigned char>(text[position]) : -1)) {
        ++position;
    }
    take_scan(&scan, values, index);
    return scan.fields_read;
}

size_t format_history(const int32_t values[history_slots], int32_t index, char *buffer, size_t size)
{
    const int length = std::snprintf(buffer, size, "%d %d %d %d", static_cast<int>(values[0]),
                                     static_cast<int>(values[1]), static_cast<int>(values[2]),
                                     static_cast<int>(index));
    return length < 0 ? 0 : static_cast<size_t>(length);
}

int load_history(int32_t values[history_slots], int32_t *index)
{
    std::FILE *file = std::fopen(history_file_name, "r");
    if (file == nullptr) {
        return -1;
    }
    history_scan scan;
    history_scan_begin(&scan);
    while (history_scan_feed(&scan, std::fgetc(file))) {
    }
    // A read error (a directory in the file's place, say) is no content.
    const bool read_failed = std::ferror(file) != 0;
    std::fclose(file);
    if (read_failed) {
        return -1;
    }
    take_scan(&scan, values, index);
    return 1;
}

static int write_in_place(const char *text, size_t length)
{
    std::FILE *file = std::fopen(history_file_name, "w");
    if (file == nullptr) {
        return -1;
    }
    const bool written = std::fwrite(text, 1, length, file) == length;
    // The content reaches the file only at the close: a full disk shows here.
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 1 : -1;
}

int save_history(const int32_t values[history_slots], int32_t index)
{
    char text[history_text_max + 1];
    const size_t length = format_history(values, index, text, sizeof text);
    const int replaced = replace_file_atomically(history_file_name, text, length);
    return replaced != 0 ? replaced : write_in_place(text, length);
}
