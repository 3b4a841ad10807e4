/*
 * Tries conversions in turn: a negative length means none has succeeded yet, so the next one runs.
 */
#include "console/text_output.h"

#include "shared/sjis_table.h"

int write_text(console_stream stream, const char *sjis_text)
{
    const text_form form = console_text_form();
    if (form == text_form_shift_jis) {
        return console_write_text(stream, sjis_text);
    }
    // Room for the longest text in any set, and its NUL.
    char converted[1024];
    long length = -1;
    if (form == text_form_other) {
        length = console_convert_text(sjis_text, false, converted, sizeof converted - 1);
    }
    // Also the first try for a form that is neither Shift_JIS nor other, as length starts at -1.
    if (length < 0) {
        length = console_convert_text(sjis_text, true, converted, sizeof converted - 1);
    }
    if (length < 0) {
        length = sjis_text_to_utf8(sjis_text, converted, sizeof converted - 1);
    }
    if (length < 0) {
        return console_write_text(stream, sjis_text);
    }
    // The converters are offered 1023 of the 1024 bytes, so a full result still leaves room for
    // the NUL.
    converted[length] = '\0';
    return console_write_text(stream, converted);
}

int write_output_text(const char *sjis_text)
{
    return write_text(console_output, sjis_text);
}

int write_error_text(const char *sjis_text)
{
    return write_text(console_error, sjis_text);
}
