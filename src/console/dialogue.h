// The console dialogue: asks for the range once, then hands out one number
// per Enter until another key is pressed, a generation fails or a text
// cannot be written.
#pragma once

#include <cstdint>

#include "console/exit_status.h"
#include "generation/failure_cause.h"

// What the dialogue writes to and draws from; run_dialogue() supplies the
// console and the generator, tests supply scripts. Input is read through
// console/keyboard.h.
struct dialogue_io {
    int (*write_text)(const char *sjis_text);  // 1 once written, -1 when it could not be
    void (*set_range)(int32_t start, int32_t end);
    int (*generate)(int32_t *number, failure_cause *cause);  // 1 with a number, or -1 with the cause
};

// The dialogue's entry routine; returns the exit status: status_success
// when the user ends it, status_failure when a generation failed (once the
// report is answered) or a text could not be written (at once).
int run_dialogue();

// The dialogue over the given io.
int run_dialogue_with(const dialogue_io *io);
