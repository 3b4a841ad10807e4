// One key without echo on POSIX terminals: a raw termios read, with the
// terminal restored on every way out.
#include "platform/platform.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
