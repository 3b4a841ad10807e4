#include "console/draws.h"

#include <cstdio>

#include "console/text_output.h"
#include "console/texts.h"
#include "generation/generator.h"
#include "platform/console.h"

draws_result draw_numbers_with(const draws_io *io, int32_t start, int32_t end, int32_t count)
{
    io->set_range(start, end);
    for (int32_t drawn = 0; drawn < count; ++drawn) {
        int32_t number = 0;
        failure_cause cause = cause_none;
        // Every cause gets the same report, as in the dialogue. Should
        // standard error take no text either, the status still tells.
        if (io->generate(&number, &cause) != 1) {
            io->write_error_text(failure_text);
            return draws_generation_failed;
        }
        char number_text[16];
        std::snprintf(number_text, sizeof number_text, "%d\n", static_cast<int>(number));
        // Nobody gets a number that cannot be written: no further one is drawn.
        if (io->write_text(number_text) != 1) {
            return draws_output_failed;
        }
    }
    return draws_done;
}

draws_result draw_numbers(int32_t start, int32_t end, int32_t count)
{
    console_prepare();
    const draws_io console_io = {write_output_text, write_error_text, set_range, generate_number};
    return draw_numbers_with(&console_io, start, end, count);
}
