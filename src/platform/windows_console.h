// What the Windows console output is made of, apart from the console itself:
// the cutting of a Shift_JIS text into pieces of whole characters.
#pragma once

#include <cstddef>

// Bytes of Shift_JIS text handed to the console at once.
constexpr size_t console_piece_size = 512;

// Copies whole Shift_JIS characters of *text into piece, each line feed as a
// carriage return and a line feed, as many as fit into size bytes (at least
// 2), and moves *text past them. Returns the piece's length, 0 only at the
// end of the text.
size_t take_console_piece(const char **text, char *piece, size_t size);
