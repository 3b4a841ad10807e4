// POSIX terminals: CLOCK_MONOTONIC, a raw termios read for one key, and the
// Shift_JIS texts converted to the locale's character set with iconv.
#include "platform/platform.h"

#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int64_t read_counter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t read_counter_frequency()
{
    return 1000000000;
}

// ---- History file ----

static bool write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

int replace_file_atomically(const char *path, const char *bytes, size_t length)
{
    char target[PATH_MAX];
    struct stat status;
    // The file must exist and be writable as it stands: a read-only file
    // keeps its content, as it would with an open for writing.
    if (realpath(path, target) == nullptr || stat(target, &status) != 0 || access(target, W_OK) != 0) {
        return -1;
    }
    char temporary[PATH_MAX + 8];
    if (!S_ISREG(status.st_mode) ||
        std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", target) >= static_cast<int>(sizeof temporary)) {
        return 0;
    }
    const int fd = mkstemp(temporary);
    if (fd < 0) {
        return 0;
    }
    // The new file takes the old one's permissions and, where allowed, its
    // owner (only root may give a file away; a failure there changes nothing).
    fchmod(fd, status.st_mode & 07777);
    const int owner_kept = fchown(fd, status.st_uid, status.st_gid);
    static_cast<void>(owner_kept);
    const bool written = write_all(fd, bytes, length);
    const bool closed = close(fd) == 0;
    // rename() swaps the whole file in at once for every reader.
    if (!written || !closed || rename(temporary, target) != 0) {
        unlink(temporary);
        return -1;
    }
    return 1;
}

// ---- Console output ----

static const char texts_encoding[] = "CP932";

enum output_mode { output_unchanged, output_converted };

static output_mode console_output_mode = output_unchanged;
static iconv_t to_locale = reinterpret_cast<iconv_t>(-1);
static iconv_t to_utf8 = reinterpret_cast<iconv_t>(-1);

static bool names_shift_jis(const char *codeset)
{
    static const char *const names[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J",
                                        "MS_KANJI", "CSSHIFTJIS", "CSWINDOWS31J", "PCK"};
    for (const char *name : names) {
        if (strcasecmp(codeset, name) == 0) {
            return true;
        }
    }
    return false;
}

// The plain C/POSIX locale names ASCII, which has no Japanese at all.
static bool names_ascii(const char *codeset)
{
    return strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0 ||
           strcasecmp(codeset, "US-ASCII") == 0 || codeset[0] == '\0';
}

void console_prepare()
{
    std::setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && names_shift_jis(codeset)) {
        console_output_mode = output_unchanged;
        return;
    }
    console_output_mode = output_converted;
    to_utf8 = iconv_open("UTF-8", texts_encoding);
    if (codeset != nullptr && !names_ascii(codeset)) {
        to_locale = iconv_open(codeset, texts_encoding);
    }
}

// Converts the whole text or nothing; returns the converted length, or -1.
static long convert_text(iconv_t converter, const char *text, char *output, size_t output_size)
{
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return -1;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char *input = const_cast<char *>(text);
    size_t input_left = std::strlen(text);
    char *out = output;
    size_t out_left = output_size;
    if (iconv(converter, &input, &input_left, &out, &out_left) == static_cast<size_t>(-1) ||
        iconv(converter, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) {
        return -1;
    }
    return static_cast<long>(output_size - out_left);
}

void console_write(const char *sjis_text)
{
    char converted[1024];
    long length = -1;
    if (console_output_mode == output_converted) {
        // A character the locale's set lacks sends the whole text as UTF-8
        // rather than dropping it.
        length = convert_text(to_locale, sjis_text, converted, sizeof converted);
        if (length < 0) {
            length = convert_text(to_utf8, sjis_text, converted, sizeof converted);
        }
    }
    if (length >= 0) {
        std::fwrite(converted, 1, static_cast<size_t>(length), stdout);
    } else {
        std::fputs(sjis_text, stdout);
    }
    std::fflush(stdout);
}

// ---- One key without echo ----

static termios saved_terminal;
static volatile sig_atomic_t terminal_is_raw = 0;

// Puts the terminal back as it was found; safe to call twice and from a signal handler.
static void restore_terminal()
{
    if (terminal_is_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_is_raw = 0;
    }
}

static void restore_terminal_and_die(int signal_number)
{
    restore_terminal();
    // The handler was reset to the default: the signal ends the process as it would have.
    raise(signal_number);
}

static void guard_terminal_once()
{
    static bool guarded = false;
    if (guarded) {
        return;
    }
    guarded = true;
    std::atexit(restore_terminal);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = restore_terminal_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    static const int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int signal_number : fatal_signals) {
        sigaction(signal_number, &action, nullptr);
    }
}

static bool enter_raw_mode()
{
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        return false;
    }
    termios raw = saved_terminal;
    raw.c_iflag &= ~(ICRNL    // Enter stays a carriage return, 13
                     | INLCR  // and a line feed stays a line feed
                     | IGNCR  // and no carriage return is dropped
                     | IXON   // Ctrl+S and Ctrl+Q arrive as keys
                     | ISTRIP);
    raw.c_lflag &= ~(ECHO      // the key is not shown
                     | ICANON  // it arrives at once, without waiting for a line
                     | ISIG    // Ctrl+C and Ctrl+Z arrive as keys, not as signals
                     | IEXTEN);
    raw.c_cc[VMIN] = 1;  // a read waits for one byte
    raw.c_cc[VTIME] = 0;
    guard_terminal_once();
    terminal_is_raw = 1;
    // TCSANOW rather than TCSAFLUSH: an Enter typed ahead must stay in the queue.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        terminal_is_raw = 0;
        return false;
    }
    return true;
}

static long read_terminal_byte(unsigned char *byte)
{
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, byte, 1);
        if (got >= 0) {
            return got;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// Consumes the rest of a key that sends several bytes (arrows, function
// keys, a multibyte character), so that none of it is left for the shell.
static void drain_key_bytes()
{
    termios wait_briefly;
    if (tcgetattr(STDIN_FILENO, &wait_briefly) != 0) {
        return;
    }
    wait_briefly.c_cc[VMIN] = 0;   // a read returns when nothing more comes
    wait_briefly.c_cc[VTIME] = 1;  // within a tenth of a second
    tcsetattr(STDIN_FILENO, TCSANOW, &wait_briefly);
    unsigned char byte;
    for (int count = 0; count < 64 && read_terminal_byte(&byte) == 1; ++count) {
    }
}

static int read_terminal_key()
{
    unsigned char byte = 0;
    const long got = read_terminal_byte(&byte);
    int key = got == 1 ? byte : -1;
    // An Enter typed ahead, while the terminal still translated it, is a line feed.
    if (key == '\r' || key == '\n') {
        key = key_enter;
    } else if (key != -1) {
        drain_key_bytes();
    }
    restore_terminal();
    return key;
}

int console_read_key()
{
    if (isatty(STDIN_FILENO) && enter_raw_mode()) {
        return read_terminal_key();
    }
    return read_key_from_stream();
}
