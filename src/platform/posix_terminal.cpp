// Keys one at a time on POSIX terminals: a raw termios mode, with the
// terminal restored on every way out; and standard input read with waits
// where another program left the descriptor non-blocking.
#include "platform/posix_terminal.h"

#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

// The terminal's settings as found and the raw ones made from them. While a
// key is awaited, the handler of a continue signal may replace both.
static termios terminal_as_found;
static termios terminal_raw;
static volatile sig_atomic_t terminal_is_raw = 0;
static volatile sig_atomic_t key_awaited = 0;

void restore_terminal()
{
    if (terminal_is_raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal_as_found);
        terminal_is_raw = 0;
    }
}

static termios raw_settings(const termios &found)
{
    termios raw = found;
    raw.c_iflag &= ~(ICRNL       // Enter stays a carriage return, 13
                     | INLCR     // and a line feed stays a line feed
                     | IGNCR     // and no carriage return is dropped
                     | IXON      // Ctrl+S and Ctrl+Q arrive as keys
                     | ISTRIP);  // every byte keeps its eighth bit
    raw.c_lflag &= ~(ECHO        // the key is not shown
                     | ICANON    // it arrives at once, without waiting for a line
                     | ISIG      // Ctrl+C and Ctrl+Z arrive as keys, not as signals
                     | IEXTEN);  // and so do Ctrl+V and Ctrl+O
    raw.c_cc[VMIN] = 1;          // a read waits for one byte
    raw.c_cc[VTIME] = 0;         // for as long as it takes
    return raw;
}

void resume_raw_mode()
{
    // A background process leaves the terminal to the foreground; it is
    // stopped when it reads, and continued again in the foreground.
    if (!key_awaited || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        return;
    }
    termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0) {
        return;
    }
    // In line mode, a shell or the user has set the terminal meanwhile, and
    // that is what to restore. Out of it, the terminal is still raw as this
    // process left it (stopped and continued with nobody restoring it): the
    // settings found at first stay the ones to restore.
    if ((now.c_lflag & ICANON) != 0) {
        terminal_as_found = now;
        terminal_raw = raw_settings(now);
    }
    terminal_is_raw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal_raw);
}

static bool enter_raw_mode()
{
    if (tcgetattr(STDIN_FILENO, &terminal_as_found) != 0) {
        return false;
    }
    terminal_raw = raw_settings(terminal_as_found);
    guard_terminal_signals();
    key_awaited = 1;
    terminal_is_raw = 1;
    // TCSANOW rather than TCSAFLUSH: an Enter typed ahead must stay in the queue.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal_raw) != 0) {
        key_awaited = 0;
        terminal_is_raw = 0;
        return false;
    }
    return true;
}

int wait_until_ready(int fd, short events)
{
    pollfd descriptor = {fd, events, 0};
    for (;;) {
        const int ready = poll(&descriptor, 1, -1);
        if (ready > 0) {
            return 1;
        }
        if (ready < 0 && errno != EINTR) {
            return -1;
        }
    }
}

// read() on standard input that waits for input on a non-blocking descriptor
// too. Returns the count read, 0 at the end of input, or -1.
static long read_input(void *buffer, size_t size)
{
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, size);
        if (got >= 0) {
            return got;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_until_ready(STDIN_FILENO, POLLIN) != 1) {
                return -1;
            }
        } else if (errno != EINTR) {
            return -1;
        }
    }
}

int console_key_mode_begin()
{
    // tcgetattr fails on anything but a terminal: no isatty needed.
    return enter_raw_mode() ? 1 : -1;
}

int console_read_key_code()
{
    unsigned char byte = 0;
    const long got = read_input(&byte, 1);
    key_awaited = 0;
    if (got != 1) {
        return -1;
    }
    // Raw, Enter is a carriage return; typed ahead while the terminal still
    // translated it, a line feed.
    return byte == '\r' || byte == '\n' ? key_enter : byte;
}

int console_input_arrives_within(int milliseconds)
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = poll(&input, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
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
    key_awaited = 0;
    restore_terminal();
}

int console_read_char()
{
    for (;;) {
        const int ch = std::getchar();
        if (ch != EOF) {
            return ch;
        }
        if (!std::ferror(stdin)) {
            return -1;
        }
        const int error = errno;
        std::clearerr(stdin);
        if (error == EAGAIN || error == EWOULDBLOCK) {
            if (wait_until_ready(STDIN_FILENO, POLLIN) != 1) {
                return -1;
            }
        } else if (error != EINTR) {
            return -1;
        }
    }
}
