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

// Standard output and standard error: their handles, and whether each is a
// console, found once by console_prepare().
struct output_stream {
    HANDLE handle;
    bool on_console;
};
static output_stream output_streams[2] = {{INVALID_HANDLE_VALUE, false}, {INVALID_HANDLE_VALUE, false}};

static output_stream stream_of(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return output_stream{handle, is_console(handle)};
}

void console_prepare()
{
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    output_streams[console_output] = stream_of(STD_OUTPUT_HANDLE);
    output_streams[console_error] = stream_of(STD_ERROR_HANDLE);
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

static int write_text(const output_stream &output, const char *sjis_text)
{
    // Around the C library, which may re-encode console output through its
    // locale, and which writes to a character device such as NUL a byte at a
    // time: each piece goes out in one call. A file or pipe gets the
    // Shift_JIS bytes with CR LF line ends.
    char piece[console_piece_size];
    const char *rest = sjis_text;
    while (*rest != '\0') {
        const size_t length = take_console_piece(&rest, piece, sizeof piece);
        if ((output.on_console ? show_piece(output.handle, piece, length)
                               : write_bytes(output.handle, piece, length)) != 1) {
            return -1;
        }
    }
    return 1;
}

text_form console_text_form()
{
    return text_form_shift_jis;
}

long console_convert_text(const char *, bool, char *, size_t)
{
    // Windows takes the texts as they are.
    return -1;
}

int console_write_text(console_stream stream, const char *text)
{
    return write_text(output_streams[stream], text);
}

bool console_can_show(console_stream stream, uint32_t code)
{
    // A console shows every character as UTF-16, given a font for it.
    if (output_streams[stream].on_console) {
        return true;
    }
    // A file or pipe gets code page 932, which must hold the character
    // itself, not a look-alike.
    wchar_t wide[2];
    int units = 1;
    if (code >= 0x10000) {
        wide[0] = static_cast<wchar_t>(0xd800 + ((code - 0x10000) >> 10));
        wide[1] = static_cast<wchar_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
        units = 2;
    } else {
        wide[0] = static_cast<wchar_t>(code);
    }
    char bytes[8];
    BOOL defaulted = FALSE;
    const int length =
        WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, units, bytes, sizeof bytes, nullptr, &defaulted);
    return length > 0 && defaulted == FALSE;
}

// How much of a UTF-8 text goes out at once: whole characters, up to a
// line feed, so that its carriage return can go before it.
static size_t utf8_piece_length(const char *text, size_t limit)
{
    size_t length = 0;
    while (text[length] != '\0' && text[length] != '\n' && length < limit) {
        ++length;
    }
    // Back to the start of a character.
    while (length > 0 && length == limit && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) {
        --length;
    }
    return length;
}

int console_write_message(console_stream stream, const char *text)
{
    const output_stream &output = output_streams[stream];
    wchar_t wide[1024];
    char bytes[2 * 1024];
    while (*text != '\0') {
        const size_t length = utf8_piece_length(text, sizeof wide / sizeof wide[0]);
        if (length > 0) {
            const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), wide,
                                                  static_cast<int>(sizeof wide / sizeof wide[0]));
            if (units <= 0) {
                return -1;
            }
            if (output.on_console) {
                if (write_wide(output.handle, wide, static_cast<size_t>(units)) != 1) {
                    return -1;
                }
            } else {
                const int count = WideCharToMultiByte(932, 0, wide, units, bytes, sizeof bytes, nullptr, nullptr);
                if (count <= 0 || write_bytes(output.handle, bytes, static_cast<size_t>(count)) != 1) {
                    return -1;
                }
            }
            text += length;
        }
        if (*text == '\n') {
            const int ended =
                output.on_console ? write_wide(output.handle, L"\r\n", 2) : write_bytes(output.handle, "\r\n", 2);
            if (ended != 1) {
                return -1;
            }
            ++text;
        }
    }
    return 1;
}

// Windows programs answer "/?" with their help.
const char console_help_switch[] = "/?";

void console_read_begin()
{
}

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
