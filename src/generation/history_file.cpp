#include "generation/history_file.h"

#include <cstdio>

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
                                     static_cast<int>(values[1]), static_cast<int>(values[2]), static_cast<int>(index));
    return length < 0 ? 0 : static_cast<size_t>(length);
}

int open_history(locked_file *file, int64_t wait_ms)
{
    return locked_file_open(history_file_name, wait_ms, file);
}

int load_history(locked_file *file, int32_t values[history_slots], int32_t *index)
{
    history_scan scan;
    history_scan_begin(&scan);
    char chunk[512];
    bool scanning = true;
    while (scanning) {
        const long got = locked_file_read(file, chunk, sizeof chunk);
        if (got < 0) {
            return -1;
        }
        for (long position = 0; scanning && position < got; ++position) {
            scanning = history_scan_feed(&scan, static_cast<unsigned char>(chunk[position]));
        }
        if (got == 0 && scanning) {
            history_scan_feed(&scan, -1);
            scanning = false;
        }
    }
    take_scan(&scan, values, index);
    return 1;
}

size_t format_history_overwrite(const int32_t values[history_slots], int32_t index, int64_t old_size, char *buffer,
                                size_t size, size_t *text_length)
{
    const size_t length = format_history(values, index, buffer, size);
    *text_length = length;
    // Should the process end between the write and the cut, the space ends
    // the fourth number before the old bytes that follow it.
    if (old_size > static_cast<int64_t>(length) && length < size) {
        buffer[length] = ' ';
        return length + 1;
    }
    return length;
}

int save_history(locked_file *file, const int32_t values[history_slots], int32_t index)
{
    const int64_t old_size = locked_file_size(file);
    if (old_size < 0) {
        return -1;
    }
    char text[history_text_max + 1];
    size_t text_length = 0;
    const size_t write_length = format_history_overwrite(values, index, old_size, text, sizeof text, &text_length);
    if (locked_file_write_at_start(file, text, write_length) != 1) {
        return -1;
    }
    if (old_size > static_cast<int64_t>(text_length) && locked_file_cut(file, static_cast<int64_t>(text_length)) != 1) {
        return -1;
    }
    return 1;
}

void close_history(locked_file *file)
{
    locked_file_close(file);
}
