// The history ring's text: the three ring slots and the ring index as four
// decimal integers, "%d %d %d %d". Reading and writing it; no file here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int history_slots = 3;

// Index used when the text holds no fourth number.
constexpr int32_t default_history_index = 2;

// Longest text format_history makes: four numbers of up to 11 characters
// (-2147483648) and three spaces. The index the tool writes is never
// negative, so its own texts have at most 46.
constexpr size_t history_text_max = 47;

// The smallest part of a file that a disk writes whole, or not at all: the
// text with the space after it always fits in it.
constexpr size_t history_sector_size = 512;

// Bytes read from the file's start; what lies beyond counts as its end, so
// that a huge or growing file cannot hold a request (or the lock) for long.
constexpr size_t history_read_limit = 65536;

// Reads the ring and the index from a text the way "%d %d %d %d" does, after
// a UTF-8 byte order mark if the text starts with one; a text that starts
// with a UTF-16 byte order mark (either order) is read as UTF-16. Numbers
// outside the signed 32-bit range and anything that is not a number end the
// reading; fields not read keep their presets 0, 0, 0 and index 2. Returns
// the count of fields read (0..4).
int parse_history(const char *text, size_t length, int32_t values[history_slots], int32_t *index);

// Writes the ring and the index as "%d %d %d %d", without a line ending.
// Returns the length written (0 when it could not be); buffer needs
// history_text_max + 1 bytes.
size_t format_history(const int32_t values[history_slots], int32_t index, char *buffer, size_t size);

// What a rewrite writes at the start of the file: the ring's text, then
// spaces up to covered bytes (at most size), so that written over the first
// covered bytes of the old file it leaves no old character among them. Every
// "%d %d %d %d" reader reads it as the new ring whatever follows. Returns the
// count of bytes to write, the larger of covered and the text's length (0
// when the text could not be formatted), with the text's length in
// *text_length.
size_t format_history_image(const int32_t values[history_slots], int32_t index, size_t covered, char *buffer,
                            size_t size, size_t *text_length);
