// What the POSIX terminal, signal and output files share: the terminal's
// raw mode, seen from the signal handlers, and the wait on a descriptor that
// another program left non-blocking.
#pragma once

// Puts the terminal back as it was found if it is raw; safe to call twice,
// from atexit and from a signal handler.
void restore_terminal();

// Makes the terminal raw again while a key is awaited and this process is in
// the terminal's foreground (after a stop, say); settings that someone else
// put on the terminal meanwhile become the ones to restore. Safe in a signal
// handler.
void resume_raw_mode();

// Installs, the first time it is called, the handlers that restore the
// terminal before the process ends or stops, for each such signal not
// ignored; call before making the terminal raw. They stay for the rest of
// the process: while the terminal is not raw they end or stop it as the
// signal's default action would.
void guard_terminal_signals();

// Waits until the descriptor is ready for the poll events (POLLIN, POLLOUT)
// or has a condition a read or write will report. Returns 1, or -1 when it
// cannot be waited for.
int wait_until_ready(int fd, short events);
