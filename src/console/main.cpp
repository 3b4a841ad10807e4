/*
 * Runs the console dialogue and makes its returned status the process's exit status.
 */
#include "console/dialogue.h"

int main()
{
    return run_dialogue();
}
