// The history ring's file, "rand_val_info.txt" in the working directory: the
// three ring slots and the ring index as four decimal integers, "%d %d %d %d".
#pragma once

#include <cstddef>
#include <cstdint>

#include "generation/deadline.h"
#include "generation/failure_cause.h"
#include "platform/locked_file.h"

constexpr int history_slots = 3;

// Index used when the file holds no fourth number.
constexpr int32_t default_history_index = 2;

// Longest text format_history makes: four numbers of up to 11 characters
// (-2147483648) and three spaces. The index the tool writes is never
// negative, so its own files have at most 46.
constexpr size_t history_text_max = 47;

// Bytes read from the file's start; what lies beyond counts as its end, so
// that a huge or growing file cannot hold a request (or the lock) for long.
constexpr size_t history_read_limit = 65536;

// How long a request waits for another holder of the file's lock (or of a
// lease on it), in thousandths of a second.
constexpr int64_t history_lock_wait_ms = 1500;

// How many times a request opens the file again when its name has come to
// lead to another file (a rename over it) once the lock was taken.
constexpr int history_reopen_limit = 8;

extern const char history_file_name[];

// Reads the ring and the index from a text the way "%d %d %d %d" does, after
// a UTF-8 byte order mark if the text starts with one. Numbers outside the
// signed 32-bit range and anything that is not a number end the reading;
// fields not read keep their presets 0, 0, 0 and index 2. Returns the count
// of fields read (0..4).
int parse_history(const char *text, size_t length, int32_t values[history_slots], int32_t *index);

// Writes the ring and the index as "%d %d %d %d", without a line ending.
// Returns the length written (0 when it could not be); buffer needs
// history_text_max + 1 bytes.
size_t format_history(const int32_t values[history_slots], int32_t index, char *buffer, size_t size);

// What a rewrite writes over the start of a file of old_size bytes: the
// ring's text, padded with spaces over the old bytes (those within the read
// limit), so that between this write and the cut to *text_length bytes the
// file reads as the new ring and holds no other number. Returns the count of
// bytes to write (0 when the text could not be formatted); buffer needs
// history_read_limit bytes.
size_t format_history_image(const int32_t values[history_slots], int32_t index, int64_t old_size, char *buffer,
                            size_t size, size_t *text_length);

// One request's hold on the file: the open file with its lock, and what the
// read found there, kept to put back should a rewrite fail.
struct history_file {
    locked_file file;
    bool writable;  // false when the file could be opened for reading only
    int64_t old_size;
    size_t kept_length;
    char kept[history_read_limit];
    char image[history_read_limit];  // what the rewrite writes
};

// Opens the history file for one request and takes its lock, waiting at most
// history_lock_wait_ms by the clock for another holder of the lock or of a
// lease; the file is then the one the name leads to. Returns 1, or -1 with
// the cause.
int open_history(history_file *history, const wait_clock *clock, failure_cause *cause);

// Fills values and index from the open file. Returns 1, or -1 with the cause
// when the file cannot be read (and then fills in nothing).
int load_history(history_file *history, int32_t values[history_slots], int32_t *index, failure_cause *cause);

// Rewrites the loaded file in place with values and index: the padded new
// text, then the cut. Should a write fail or stop short, or the cut fail,
// the old bytes and length are put back. Returns 1 once the new ring is in
// the file, -1 with the cause when the old one is.
int save_history(history_file *history, const int32_t values[history_slots], int32_t index, failure_cause *cause);

// Lets go of the file and its lock.
void close_history(history_file *history);
