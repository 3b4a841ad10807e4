#include "console/dialogue.h"

#include <cstdio>

#include "console/keyboard.h"
#include "console/text_output.h"
#include "console/texts.h"
#include "generation/generator.h"
#include "platform/console.h"

enum ask_result { asked_ok, asked_end_of_input, asked_output_failed };

// Writes the prompt and reads the bound, asking again after input that is no
// number and after a stop (Ctrl+Z) and a continue, as shells do; tells
// whether the bound was read, the input ended or a prompt could not be
// written.
static ask_result ask_bound(const dialogue_io *io, const char *prompt, int32_t *bound)
{
    int result;
    do {
        if (io->write_text(prompt) != 1) {
            return asked_output_failed;
        }
        result = read_bound(bound);
    } while (result == bound_not_a_number || result == bound_continued);
    return result == bound_read_ok ? asked_ok : asked_end_of_input;
}

// One number per Enter, from the first request on.
static int hand_out_numbers(const dialogue_io *io)
{
    for (;;) {
        int32_t number = 0;
        failure_cause cause = cause_none;
        // Every cause gets the same report.
        if (io->generate(&number, &cause) != 1) {
            if (io->write_text(failure_text) != 1 || io->write_text(continue_text) != 1) {
                return status_failure;
            }
            wait_for_enter();
            return status_failure;
        }
        char number_text[32];
        std::snprintf(number_text, sizeof number_text, number_format, static_cast<int>(number));
        // Nobody sees a number that cannot be written: no further one is drawn.
        if (io->write_text(number_text) != 1 || io->write_text(repeat_question_text) != 1) {
            return status_failure;
        }
        if (read_key() != key_enter) {
            return status_success;
        }
    }
}

int run_dialogue_with(const dialogue_io *io)
{
    int32_t start = 0;
    int32_t end = 0;

    input_begin();
    if (io->write_text(range_question_text) != 1) {
        return status_failure;
    }
    ask_result asked = ask_bound(io, start_prompt_text, &start);
    if (asked == asked_ok) {
        asked = ask_bound(io, end_prompt_text, &end);
    }
    if (asked == asked_output_failed) {
        return status_failure;
    }
    if (asked == asked_end_of_input) {
        // End of input: finish the prompt's line for the shell that follows.
        return io->write_text("\n") == 1 ? status_success : status_failure;
    }
    io->set_range(start, end);

    keys_begin();
    const int status = hand_out_numbers(io);
    keys_end();
    return status;
}

int run_dialogue()
{
    console_prepare();
    const dialogue_io console_io = {write_output_text, set_range, generate_number};
    return run_dialogue_with(&console_io);
}
