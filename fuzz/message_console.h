// The messages' side of the console in memory, beside memory_console's
// input, in place of the platform's, for the command line's fuzzer: what is
// written is kept, and every message with a "%" translates to the texts it
// names alone, each between the control bytes 0x01 and 0x02, which a shown
// text never holds as they are.
#pragma once

#include <string>

// What the messages wrote to standard output and standard error.
extern std::string message_output;
extern std::string message_errors;
