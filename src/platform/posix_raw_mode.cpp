#include "platform/posix_raw_mode.h"
#include "platform/posix_retry.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

// The terminal's settings as found and the raw ones made from them. During
// the stretch, the handler of a continue signal may replace both.
static termios terminal_as_found;
static termios terminal_raw;
static volatile sig_atomic_t terminal_is_raw = 0;
static volatile sig_atomic_t stretch_on = 0;

static int set_terminal(const termios *settings)
{
    return retry_interrupted([&] { return tcsetattr(STDIN_FILENO, TCSANOW, settings); });
}

void raw_mode_restore()
{
    if (terminal_is_raw && set_terminal(&terminal_as_found) == 0) {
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

void raw_mode_resume()
{
    // A background process leaves the terminal to the foreground; it is
    // stopped when it reads, and continued again in the foreground.
    if (!stretch_on || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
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
    set_terminal(&terminal_raw);
}

int raw_mode_enter()
{
    if (tcgetattr(STDIN_FILENO, &terminal_as_found) != 0) {
        return -1;
    }
    terminal_raw = raw_settings(terminal_as_found);
    stretch_on = 1;
    terminal_is_raw = 1;
    // TCSANOW rather than TCSAFLUSH: an Enter typed ahead must stay in the queue.
    if (set_terminal(&terminal_raw) != 0) {
        stretch_on = 0;
        terminal_is_raw = 0;
        return -1;
    }
    return 1;
}

void raw_mode_leave()
{
    stretch_on = 0;
    raw_mode_restore();
}
