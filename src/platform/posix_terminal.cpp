// Standard input on POSIX systems: read as a stream, with a wait that tells
// a stop and continue and that waits where another program left the
// descriptor non-blocking, and, on a terminal, byte by byte in raw mode with
// the terminal restored on every way out.
#include "platform/console.h"
#include "platform/posix_raw_mode.h"
#include "platform/posix_ready.h"
#include "platform/posix_retry.h"
#include "platform/posix_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

// read() on standard input that waits for input on a non-blocking descriptor
// too. Returns the count read, 0 at the end of input, or -1.
static long read_input(void *buffer, size_t size)
{
    for (;;) {
        const ssize_t got = retry_interrupted([&] { return read(STDIN_FILENO, buffer, size); });
        if (got >= 0) {
            return got;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || wait_until_ready(STDIN_FILENO, POLLIN) != 1) {
            return -1;
        }
    }
}

int console_key_mode_begin()
{
    // Only a terminal has settings: no isatty needed.
    termios settings;
    if (tcgetattr(STDIN_FILENO, &settings) != 0) {
        return -1;
    }
    guard_terminal_signals();
    return raw_mode_enter();
}

int console_read_key_code()
{
    unsigned char byte = 0;
    return read_input(&byte, 1) == 1 ? byte : -1;
}

int console_input_arrives_within(int milliseconds)
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    const int ready = retry_interrupted([&] { return poll(&input, 1, milliseconds); });
    if (ready < 0) {
        return -1;
    }
    if (ready == 0) {
        return 0;
    }
    return (input.revents & POLLIN) != 0 ? 1 : -1;
}

int console_drop_waiting_input()
{
    unsigned char bytes[256];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) {
        return 1;
    }
    return -1;
}

void console_flush_input()
{
    tcflush(STDIN_FILENO, TCIFLUSH);
}

void console_key_mode_end()
{
    raw_mode_leave();
}

// What was read of standard input and not given yet, as a C library stream
// keeps it: the rest of a line read at a prompt, which the keys read after
// it do not see.
static unsigned char read_ahead[4096];
static size_t read_ahead_at = 0;
static size_t read_ahead_length = 0;

void console_read_begin()
{
    read_ahead_at = 0;
    read_ahead_length = 0;
}

enum input_wait { wait_ready, wait_continued, wait_look_again, wait_unusable };

// Waits until standard input has something to read (or its end), or tells
// of a continue since the last look. The continue signal is held off while
// the note is looked at and let through only inside the wait itself, so
// that a stop and continue just before the wait cannot leave it waiting.
static input_wait wait_for_input()
{
    sigset_t continue_only;
    sigset_t previous;
    sigemptyset(&continue_only);
    sigaddset(&continue_only, SIGCONT);
    sigprocmask(SIG_BLOCK, &continue_only, &previous);
    input_wait result = wait_continued;
    if (!take_continue_note()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        if (pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &previous) > 0) {
            result = wait_ready;
        } else if (errno != EINTR) {
            result = wait_unusable;
        } else {
            result = take_continue_note() ? wait_continued : wait_look_again;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

int console_read_char()
{
    // A continue is noted from the first read on.
    note_continues();
    while (read_ahead_at == read_ahead_length) {
        switch (wait_for_input()) {
        case wait_continued:
            return console_read_continued;
        case wait_unusable:
            return -1;
        case wait_look_again:
            continue;
        case wait_ready:
            break;
        }
        const ssize_t got = read(STDIN_FILENO, read_ahead, sizeof read_ahead);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return -1;
        }
        read_ahead_at = 0;
        read_ahead_length = got > 0 ? static_cast<size_t>(got) : 0;
    }
    return read_ahead[read_ahead_at++];
}
