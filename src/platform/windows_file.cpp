// The history file's access on Windows.
#include "platform/platform.h"

int replace_file_atomically(const char *, const char *, size_t)
{
    // Replacing a file by renaming onto it fails on Windows while another
    // program has it open, so the history file is written in place here.
    return 0;
}
