// The Shift_JIS characters of the dialogue's texts in UTF-8, for a system
// whose iconv has no converter from Shift_JIS.
#pragma once

#include <cstddef>

// Converts a text of ASCII and the dialogue's own Shift_JIS characters to
// UTF-8. Returns the length written, or -1 when a character is not one of
// them or the output does not fit.
long sjis_text_to_utf8(const char *text, char *output, size_t size);
