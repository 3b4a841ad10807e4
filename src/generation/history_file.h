// The history ring's file, "rand_val_info.txt" in the working directory: the
// three ring slots and the ring index as four decimal integers, "%d %d %d %d".
#pragma once

#include <cstddef>
#include <cstdint>

#include "generation/decimal_field.h"
#include "platform/platform.h"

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

// Opens the history file for one request and takes its lock, waiting at most
// wait_ms for another copy of the tool to finish its request. Returns 1, or
// -1 when the file is absent, not a regular file, or still locked.
int open_history(locked_file *file, int64_t wait_ms);

// What a rewrite writes over the start of a file of old_size bytes: the ring's
// text, then a space where old bytes remain after it, so that the file reads
// as the new ring both before and after it is cut to *text_length bytes.
// Returns the count of bytes to write; buffer needs history_text_max + 1.
size_t format_history_overwrite(const int32_t values[history_slots], int32_t index, int64_t old_size, char *buffer,
                                size_t size, size_t *text_length);

// Fills values and index from the open file. Returns 1, or -1 when the file
// cannot be read (and then fills in nothing).
int load_history(locked_file *file, int32_t values[history_slots], int32_t *index);

// Rewrites the open file in place with values and index, in a way that
// leaves it reading as the old or the new ring at every moment. Returns 1
// once the content is in the file, -1 when it could not be written.
int save_history(locked_file *file, const int32_t values[history_slots], int32_t index);

// Lets go of the file and its lock.
void close_history(locked_file *file);
