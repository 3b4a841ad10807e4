// Windows consoles: _getch, and the Shift_JIS bytes handed to the console
// unchanged, for a console showing code page 932.
#include "platform/platform.h"

#include <conio.h>
#include <windows.h>

#include <cstdio>

static bool is_console(HANDLE handle)
{
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

// Standard output is a console, decided once by console_prepare().
static bool output_is_console = false;

void console_prepare()
{
    output_is_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

static int write_bytes(HANDLE handle, const char *bytes, size_t length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) {
            return -1;
        }
        bytes += written;
        length -= written;
    }
    return 1;
}

int console_write(const char *sjis_text)
{
    if (!output_is_console) {
        // A file or pipe: the runtime's text mode, line endings and all.
        const bool written = std::fputs(sjis_text, stdout) >= 0;
        return std::fflush(stdout) == 0 && written ? 1 : -1;
    }
    // Some runtimes re-encode console output through the C library's locale;
    // the console itself is to decode these bytes, so they go to it directly,
    // with the line endings that text mode would give them.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[512];
    size_t used = 0;
    for (const char *p = sjis_text; *p != '\0'; ++p) {
        if (used + 2 > sizeof buffer) {
            if (write_bytes(output, buffer, used) != 1) {
                return -1;
            }
            used = 0;
        }
        if (*p == '\n') {
            buffer[used++] = '\r';
        }
        buffer[used++] = *p;
    }
    return write_bytes(output, buffer, used);
}

int console_read_char()
{
    const int ch = std::getchar();
    return ch == EOF ? -1 : ch;
}

int console_read_key()
{
    if (!is_console(GetStdHandle(STD_INPUT_HANDLE))) {
        return read_key_from_stream();
    }
    const int key = _getch();
    // A key without a character (arrow, function key) sends a second code:
    // take it too, so that it is not left for the next program.
    if (key == 0 || key == 224) {
        _getch();
    }
    return key;
}
