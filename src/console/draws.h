// Numbers drawn from the command line, without the dialogue: each one a
// request, as one Enter in the dialogue makes, written on a line of its own.
#pragma once

#include <cstdint>

#include "generation/failure_cause.h"

// What the draws write to and draw from; draw_numbers() supplies the console
// and the generator, tests supply scripts.
struct draws_io {
    int (*write_text)(const char *sjis_text);        // to standard output: 1 once written, -1 when not
    int (*write_error_text)(const char *sjis_text);  // to standard error: 1 once written, -1 when not
    void (*set_range)(int32_t start, int32_t end);
    int (*generate)(int32_t *number, failure_cause *cause);  // 1 with a number, or -1 with the cause
};

enum draws_result {
    draws_done,               // every number asked for is written
    draws_generation_failed,  // a request failed; its failure text went to standard error
    draws_output_failed,      // a number could not be written, and none was drawn after it
};

// Draws count numbers between start and end, in either order, writing each
// one before the next is drawn, so that those written stay written whatever
// happens to a later one. The failure text is the dialogue's, without its
// wait for a key.
draws_result draw_numbers_with(const draws_io *io, int32_t start, int32_t end, int32_t count);

// The draws on the console with the program's generator.
draws_result draw_numbers(int32_t start, int32_t end, int32_t count);
