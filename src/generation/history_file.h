// The history file, "rand_val_info.txt" in the working directory, for one
// request: found, locked, read and rewritten in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "generation/failure_cause.h"
#include "generation/history_text.h"
#include "platform/clock.h"
#include "platform/locked_file.h"

// How long a request waits for another holder of the file's lock (or of a
// lease on it), in thousandths of a second.
constexpr int64_t history_lock_wait_ms = 1500;

// How many times a request opens the file again when, once the lock was
// taken, its name has come to lead to another file (a rename over it) or the
// file was removed.
constexpr int history_reopen_limit = 8;

extern const char history_file_name[];

// The byte whose record lock copies of the Windows build take (with
// LockFileEx, which Wine turns into a POSIX record lock on the same byte):
// far beyond any content, so that reads and writes of the content are never
// held up by it.
constexpr int64_t history_lock_offset = int64_t{1} << 62;

// One request's hold on the file: the open file with its lock, and what the
// read found there, kept to put back should a rewrite fail.
struct history_file {
    locked_file file;
    bool writable;  // false when the file could be opened for reading only
    int64_t size;   // the size seen under the lock
    size_t kept_length;
    char kept[history_read_limit];
    char image[history_sector_size];  // what the rewrite writes
};

// Opens the history file for one request and takes its lock, waiting at most
// history_lock_wait_ms by the clock for another holder of the lock or of a
// lease; the file is then the one the name leads to. Returns 1, or -1 with
// the cause.
int open_history(history_file *history, const clock_source *clock, failure_cause *cause);

// Fills values and index from the open file. Returns 1, or -1 with the cause
// when the file cannot be read (and then fills in nothing).
int load_history(history_file *history, int32_t values[history_slots], int32_t *index, failure_cause *cause);

// Rewrites the loaded file in place with values and index, so that a reader
// that takes the lock shared, and the file after a power cut, find the old
// ring or the new one: the new text padded with spaces over the old bytes,
// so that the file keeps its length; a file that grows first gets spaces
// after its end, made durable before the text goes over them; a file longer
// than a sector has the text made durable in its first sector before it is
// cut to it. Should a step fail, the old bytes and length are put back.
// Returns 1 once the new ring is in the file, -1 with the cause when the old
// one is.
int save_history(history_file *history, const int32_t values[history_slots], int32_t index, failure_cause *cause);

// Lets go of the file and its lock.
void close_history(history_file *history);
