/*
 * Readies the console, then lets the command line's outcome become the exit status.
 */
#include "console/command_line.h"
#include "platform/console.h"

int main(int argc, char **argv)
{
    console_prepare();
    const char *const *arguments = nullptr;
    const int count = console_arguments(argc, argv, &arguments);
    return run_command_line(count, arguments);
}
