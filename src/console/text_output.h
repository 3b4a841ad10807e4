// The dialogue's texts on their way out: kept in Shift_JIS, written in the
// form the console takes.
#pragma once

#include "platform/console.h"

// Writes a Shift_JIS text to the stream in the console's form: as it is
// where the console takes Shift_JIS, otherwise converted to the locale's
// character set; where a character has no place there, the whole text in
// UTF-8 rather than with characters left out; where the system has no
// converter from Shift_JIS, through the texts' own table; as it is where
// nothing else can. Returns 1, or -1 when it could not be written.
int write_text(console_stream stream, const char *sjis_text);

// write_text to standard output, and to standard error.
int write_output_text(const char *sjis_text);
int write_error_text(const char *sjis_text);
