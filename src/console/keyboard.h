// What the dialogue reads: characters of standard input, with CR LF as one
// line end, and the key that answers the repeat question.
#pragma once

#include "platform/console.h"

// The next character of standard input, -1 at its end. A line feed right
// after a carriage return is passed over: CR LF ends one line, as a lone CR
// or LF does.
int read_input_char();

// One key for the repeat question. On a terminal or console: read at once
// and without echo; after any key but Enter, whatever else is waiting (the
// rest of the key's codes, a paste, keys typed meanwhile) is thrown away, so
// that none of it reaches the program that runs next. Otherwise, one
// character of standard input: a line end is Enter. Returns key_enter for
// Enter, another code for any other key, -1 at the end of input.
int read_key();

// read_key() for standard input that is no terminal or console, over the
// given character reader.
int read_key_from_stream(int (*read_char)());
