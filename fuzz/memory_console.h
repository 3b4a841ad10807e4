// Standard input from memory, in place of the platform's console, so that
// the fuzzers read through the program's own stream reader.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes console_read_char() gives next, then the end of input.
void give_memory_input(const uint8_t *data, size_t size);

// How many of them it has given.
extern size_t memory_input_position;
