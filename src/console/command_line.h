// The command line: no argument starts the dialogue; --help and --version
// answer and end; anything else is refused.
#pragma once

enum command_kind { command_dialogue, command_help, command_version, command_refused };

struct command {
    command_kind kind;
    const char *refused_argument;  // for command_refused: the first argument not understood
};

// Exit status of a command line that is refused.
constexpr int status_bad_argument = 2;

// Reads the arguments after the program's name.
command parse_command_line(int argc, const char *const *argv);

// Runs what the command line asks for and returns the exit status.
int run_command_line(int argc, const char *const *argv);
