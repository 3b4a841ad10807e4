// Windows consoles: keys with _getch, and the Shift_JIS texts shown on a
// console of any code page.
#include "platform/windows_console.h"

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

static bool is_console(HANDLE handle)
{
    DWORD mode;
    return GetConsoleMode(handle, &mode) != 0;
}

// Standard output and standard error are consoles, decided once by
// console_prepare().
static bool output_is_console = false;
static bool error_is_console = false;

void console_prepare()
{
    output_is_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
    error_is_console = is_console(GetStdHandle(STD_ERROR_HANDLE));
    // The bytes as they came, carriage returns included: line ends are told
    // apart above, the same way on every platform.
    _setmode(_fileno(stdin), _O_BINARY);
}

static bool is_sjis_lead_byte(unsigned char byte)
{
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

static bool is_sjis_trail_byte(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xfc && byte != 0x7f;
}

size_t take_console_piece(const char **text, char *piece, size_t size)
{
    const char *next = *text;
    size_t used = 0;
    while (*next != '\0') {
        // A lead byte without its trail byte is a character of its own, so
        // that a broken text cannot swallow a line feed or the end.
        const bool double_byte = is_sjis_lead_byte(static_cast<unsigned char>(next[0])) &&
                                 is_sjis_trail_byte(static_cast<unsigned char>(next[1]));
        const size_t length = double_byte || *next == '\n' ? 2 : 1;
        if (used + length > size) {
            break;
        }
        if (*next == '\n') {
            piece[used++] = '\r';
        } else if (double_byte) {
            piece[used++] = *next++;
        }
        piece[used++] = *next++;
    }
    *text = next;
    return used;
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

static int write_wide(HANDLE console, const wchar_t *characters, size_t count)
{
    while (count > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, characters, static_cast<DWORD>(count), &written, nullptr) || written == 0) {
            return -1;
        }
        characters += written;
        count -= written;
    }
    return 1;
}

// The console shows UTF-16 whatever its code page, and its code page is left
// alone (a program killed before it put the page back would leave it
// changed). Where code page 932 cannot convert the piece, the bytes go as
// they are, for a console that shows 932.
static int show_piece(HANDLE console, const char *piece, size_t length)
{
    // No Shift_JIS character becomes more than one UTF-16 unit.
    wchar_t wide[console_piece_size];
    const int count = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, piece, static_cast<int>(length), wide,
                                          static_cast<int>(console_piece_size));
    if (count <= 0) {
        return write_bytes(console, piece, length);
    }
    return write_wide(console, wide, static_cast<size_t>(count));
}

static int write_text(HANDLE output, bool on_console, const char *sjis_text)
{
    // Around the C library, which may re-encode console output through its
    // locale, and which writes to a character device such as NUL a byte at a
    // time: each piece goes out in one call. A file or pipe gets the
    // Shift_JIS bytes with CR LF line ends.
    char piece[console_piece_size];
    const char *rest = sjis_text;
    while (*rest != '\0') {
        const size_t length = take_console_piece(&rest, piece, sizeof piece);
        if ((on_console ? show_piece(output, piece, length) : write_bytes(output, piece, length)) != 1) {
            return -1;
        }
    }
    return 1;
}

int console_write(const char *sjis_text)
{
    return write_text(GetStdHandle(STD_OUTPUT_HANDLE), output_is_console, sjis_text);
}

int console_write_error(const char *sjis_text)
{
    return write_text(GetStdHandle(STD_ERROR_HANDLE), error_is_console, sjis_text);
}

// Windows programs answer "/?" with their help.
const char console_help_switch[] = "/?";

int console_read_char()
{
    const int ch = std::getchar();
    return ch == EOF ? -1 : ch;
}

int console_key_mode_begin()
{
    // _getch switches the console's line input, echo and Ctrl+C handling off
    // for each read by itself.
    return is_console(GetStdHandle(STD_INPUT_HANDLE)) ? 1 : -1;
}

int console_read_key_code()
{
    return _getch();
}

int console_input_arrives_within(int milliseconds)
{
    const ULONGLONG began = GetTickCount64();
    for (;;) {
        if (_kbhit()) {
            return 1;
        }
        if (GetTickCount64() - began >= static_cast<ULONGLONG>(milliseconds)) {
            return 0;
        }
        Sleep(5);
    }
}

int console_drop_waiting_input()
{
    if (_kbhit()) {
        _getch();
    }
    return 1;
}

void console_flush_input()
{
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}

void console_key_mode_end()
{
}
