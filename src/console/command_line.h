// The command line: no argument starts the dialogue; START and END (and a
// count) draw numbers without it; --help and --version answer alone;
// anything else is a usage error.
#pragma once

#include <cstdint>

#include "console/exit_status.h"

enum command_kind { command_dialogue, command_draws, command_help, command_version, command_refused };

// What is wrong with a refused command line.
enum command_refusal {
    refused_nothing,
    refused_unknown_option,    // argument: the option
    refused_missing_value,     // argument: the option, last on the line
    refused_unexpected_value,  // argument: an option that takes no value, with "=value"
    refused_not_alone,         // option: one that goes alone; argument: another argument beside it
    refused_bad_count,         // argument: the count
    refused_bad_start,         // argument: the bound
    refused_bad_end,           // argument: the bound
    refused_missing_bounds,    // options, but neither START nor END
    refused_missing_end,       // argument: START, the only bound
    refused_extra_operand,     // argument: the first one after START and END
};

struct command {
    command_kind kind;
    int32_t start;  // for command_draws: the bounds as given, and how many numbers
    int32_t end;
    int32_t count;
    command_refusal refusal;  // for command_refused
    const char *argument;     // the argument at fault, as typed
    const char *option;       // for refused_not_alone: the option that goes alone, as typed
};

// Reads the arguments after the program's name.
command parse_command_line(int argc, const char *const *argv);

// Writes the help to standard output, in the user's language, made from the
// table of options the parser reads. Returns 1, or -1 when it could not be
// written.
int write_usage();

// Writes to standard error the one line, in the user's language, that says
// what is wrong with a refused command line. An argument is shown as typed,
// but for the characters that could drive the terminal or that the output
// cannot show, and the bytes that form no character: each byte of those is
// shown as \xHH.
void write_refusal(const command *refused);

// Runs what the command line asks for and returns the exit status, an
// exit_status. argv holds the arguments as console_arguments() gives them.
int run_command_line(int argc, const char *const *argv);
