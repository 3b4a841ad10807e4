// The console dialogue: asks for the range once, then hands out one number
// per Enter until another key is pressed, a generation fails or a text
// cannot be written.
#pragma once

#include <cstdint>

#include "generation/failure_cause.h"

// What the dialogue writes to and draws from; run_dialogue() supplies the
// console and the generator, tests supply scripts. Input is read through
// console/keyboard.h.
struct dialogue_io {
    int (*write_text)(const char *sjis_text);  // 1 once written, -1 when it could not be
    void (*set_range)(int32_t start, int32_t end);
    int (*generate)(int32_t *number, failure_cause *cause);  // 1 with a number, or -1 with the cause
};

// Exit statuses. The user ends the dialogue (a key other than Enter, the end
// of input) with 0. A generation that failed ends it with 1 once the report
// is answered, and so does a text that cannot be written (standard output
// closed, a full disk, a broken pipe), at once: a caller must not take a
// failure for success, nor numbers for shown.
enum dialogue_status { dialogue_ended = 0, dialogue_generation_failed = 1, dialogue_output_failed = 1 };

// The program's entry routine; returns the exit status, a dialogue_status.
int run_dialogue();

// The dialogue over the given io.
int run_dialogue_with(const dialogue_io *io);
