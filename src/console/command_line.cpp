#include "console/command_line.h"

#include <cstdio>
#include <cstring>

#include "console/dialogue.h"

#ifndef RAND_VAL_VERSION
#define RAND_VAL_VERSION "unknown"
#endif

static const char usage_text[] = "Usage: rand_val [--help | --version]\n"
                                 "\n"
                                 "Hands out random integers in a range you type, from the timing of a busy\n"
                                 "loop, in a dialogue with Japanese texts: Enter gives another number, any\n"
                                 "other key ends. A number is never one of the three values in the history\n"
                                 "ring, kept in rand_val_info.txt in the working directory; that file must\n"
                                 "exist before the first number (the tool never creates it).\n"
                                 "\n"
                                 "  --help     show this text and exit\n"
                                 "  --version  show the version and exit\n"
                                 "\n"
                                 "Exit status: 0 when you end the dialogue, 1 when a number could not be\n"
                                 "generated or a text could not be written, 2 for a wrong argument.\n"
                                 "More: man rand_val (on Windows, README.txt beside rand_val.exe).\n";

static const char version_text[] = "rand_val " RAND_VAL_VERSION "\n";

command parse_command_line(int argc, const char *const *argv)
{
    if (argc <= 1) {
        return command{command_dialogue, nullptr};
    }
    const char *argument = argv[1];
    if (argc == 2 && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)) {
        return command{command_help, nullptr};
    }
    if (argc == 2 && std::strcmp(argument, "--version") == 0) {
        return command{command_version, nullptr};
    }
    // A second argument after one that is understood is the one refused.
    const bool first_understood = std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0 ||
                                  std::strcmp(argument, "--version") == 0;
    return command{command_refused, first_understood ? argv[2] : argument};
}

static int write_out(const char *text)
{
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : dialogue_output_failed;
}

// The argument as the user typed it, with control characters shown as
// \xHH, so that echoing it cannot drive the terminal.
static void write_argument(const char *argument)
{
    for (const char *next = argument; *next != '\0'; ++next) {
        const unsigned char byte = static_cast<unsigned char>(*next);
        if (byte < 0x20 || byte == 0x7f) {
            std::fprintf(stderr, "\\x%02x", byte);
        } else {
            std::fputc(byte, stderr);
        }
    }
}

int run_command_line(int argc, const char *const *argv)
{
    const command asked = parse_command_line(argc, argv);
    switch (asked.kind) {
    case command_help:
        return write_out(usage_text);
    case command_version:
        return write_out(version_text);
    case command_refused:
        std::fputs("rand_val: unknown argument '", stderr);
        write_argument(asked.refused_argument);
        std::fputs("' (rand_val --help tells what it takes)\n", stderr);
        return status_bad_argument;
    default:
        return run_dialogue();
    }
}
