// The console: text output, standard input read as a stream of bytes, and
// the keyboard read one key code at a time. Each routine does one thing;
// what a byte or a code means, and what happens to input left behind, is
// decided above.
#pragma once

#include <cstddef>
#include <cstdint>

// Prepares the process: a standard descriptor left closed is taken so that
// no file opened later gets its number (writes to a closed standard output
// still fail), standard input gives its bytes as they come, then the locale
// and the output encoding are set up. Call before anything else; a second
// call does nothing.
void console_prepare();

enum console_stream { console_output, console_error };

// How the console takes the dialogue's texts, which are kept in Shift_JIS.
enum text_form {
    // As they are: under a Shift_JIS locale on POSIX systems, and always on
    // Windows, whose writes show them on a console of any code page.
    text_form_shift_jis,
    text_form_utf8,   // in UTF-8: a UTF-8 locale, or the plain C one
    text_form_other,  // in the locale's other character set
};

// The console's form, found by console_prepare().
text_form console_text_form();

// Converts a Shift_JIS text with the system's converter into the locale's
// character set, or into UTF-8 with to_utf8. Returns the length written, or
// -1 where a character has no place in the set, there is no such
// converter, or the output does not fit.
long console_convert_text(const char *sjis_text, bool to_utf8, char *output, size_t size);

// Writes a text in the console's form (or converted for it), all of it
// before returning, so that it is shown before any input is awaited: on
// Windows a console shows the Shift_JIS as Unicode, and a file or pipe gets
// the bytes with CR LF line ends. Returns 1, or -1 when the text could not
// be written.
int console_write_text(console_stream stream, const char *text);

// The platform's own switch that asks a program for its help ("/?" on
// Windows), or "" where programs have none beside their options.
extern const char console_help_switch[];

// The command line's side: its arguments and its messages, in the encoding
// they come in, which is the locale's on POSIX systems and UTF-8 on Windows.

// The program's arguments, its name first, in that encoding (on Windows
// taken from the UTF-16 command line, whatever the ANSI code page), in
// *arguments; returns their count. argc and argv are main's.
int console_arguments(int argc, char **argv, const char *const **arguments);

// The message in the user's language where a translation is installed
// (gettext's catalog on POSIX systems; on Windows the catalog built into the
// program, where the user's interface language is Japanese), otherwise the
// message itself.
const char *console_translate(const char *message);

// The character that starts text (of at most length bytes) in that
// encoding: its length in bytes, with its Unicode code point in *code; 0
// where the bytes begin no character of the encoding.
size_t console_decode_character(const char *text, size_t length, uint32_t *code);

// Whether the stream can show the character: its encoding holds it and it
// prints there.
bool console_can_show(console_stream stream, uint32_t code);

// Writes a message, in that encoding, to the stream: unchanged on POSIX
// systems; on Windows as UTF-16 to a console and in code page 932, with
// CR LF line ends, to a file or pipe. Returns 1 once all of it is written,
// -1 otherwise.
int console_write_message(console_stream stream, const char *text);

// Starts reading standard input afresh: on POSIX systems what was read
// ahead of it and not given yet is forgotten; on Windows the C library's
// stream keeps its own.
void console_read_begin();

// What console_read_char() gives, having read nothing, where the process
// was stopped and continued while it waited (POSIX job control).
constexpr int console_read_continued = -2;

// Reads the next byte of standard input as it came, waiting for one also
// where the descriptor was left non-blocking. Returns -1 at the end of input
// or on a read error, or console_read_continued.
int console_read_char();

// Key mode, until console_key_mode_end(). A POSIX terminal on standard
// input is switched to give single key codes at once and without echo,
// Ctrl+C and Ctrl+Z as codes too. A Windows console is left as it is: each
// key read switches it for that read, as _getch does, and keys typed
// between reads wait unseen. Returns 1, or -1 when standard input is no
// terminal or console (a file, a pipe) or cannot be switched.
int console_key_mode_begin();

// Reads the next key code in key mode: one byte a terminal sent, or one code
// of _getch on Windows (a key without a character sends two). Returns -1 at
// the end of input.
int console_read_key_code();

// Waits up to the given thousandths of a second for input on a terminal or
// console (in line mode, for a whole line). Returns 1 when some is waiting,
// 0 when none came, -1 when the input has ended or cannot be waited on.
int console_input_arrives_within(int milliseconds);

// Reads and drops some of the input waiting now, without waiting for more.
// Returns 1, or -1 at the end of input.
int console_drop_waiting_input();

// Throws away all input the terminal or console still holds.
void console_flush_input();

// Puts the terminal or console back as key mode found it; safe to call twice.
void console_key_mode_end();
