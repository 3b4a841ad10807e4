// The history ring's file, "rand_val_info.txt" in the working directory: the
// three ring slots and the ring index as four decimal integers, "%d %d %d %d".
#pragma once

#include <cstddef>
#include <cstdint>

#include "generation/decimal_field.h"

constexpr int history_slots = 3;

// Index used when the file holds no fourth number.
constexpr int32_t default_history_index = 2;

// Longest text the file is written with: four numbers of up to 11 characters
// (-2147483648) and three spaces.
constexpr size_t history_text_max = 47;

extern const char history_file_name[];

// Reads the file the way "%d %d %d %d" does, one character at a time, so
// that the content is taken the same whether it comes from a file or a string.
struct history_scan {
    int32_t fields[4];  // slots 0..2, then the index; preset to 0, 0, 0, 2
    int fields_read;
    decimal_field field;
};

// Starts a scan with the preset fields.
void history_scan_begin(history_scan *scan);

// Feeds one character (or -1 for the end of the input). Returns true while the
// scan wants more characters; false once four fields are read or a field failed.
bool history_scan_feed(history_scan *scan, int ch);

// Reads the ring and the index from a text. Numbers outside the signed 32-bit
// range and anything that is not a number end the reading; fields not read
// keep their presets. Returns the count of fields read (0..4).
int parse_history(const char *text, size_t length, int32_t values[history_slots], int32_t *index);

// Writes the ring and the index as "%d %d %d %d", without a line ending.
// Returns the length written; buffer needs history_text_max + 1 bytes.
size_t format_history(const int32_t values[history_slots], int32_t index, char *buffer, size_t size);

// Fills values and index from the file. Returns 1, or -1 when the file cannot
// be opened or read (and then fills in nothing).
int load_history(int32_t values[history_slots], int32_t *index);

// Rewrites the file with values and index. Returns 1 once the content has
// reached the file, -1 when it could not be opened, written or closed.
int save_history(const int32_t values[history_slots], int32_t index);
