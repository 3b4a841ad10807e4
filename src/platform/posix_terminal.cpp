// Standard input on POSIX systems: read as a stream with waits where another
// program left the descriptor non-blocking, and, on a terminal, byte by byte
// in raw mode with the terminal restored on every way out.
#include "platform/console.h"
#include "platform/posix_raw_mode.h"
#include "platform/posix_ready.h"
#include "platform/posix_retry.h"
#include "platform/posix_signals.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

int console_read_char()
{
    // A continue is noted from the first read on.
    note_continues();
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
        } else if (take_continue_note()) {
            return -2;
        }
    }
}
