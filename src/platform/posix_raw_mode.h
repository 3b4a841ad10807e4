// The terminal's raw mode on standard input, for a stretch of key reads: the
// settings as found, the raw ones made from them, and the way back. It calls
// nothing of the program's, so the signal handlers can use it.
#pragma once

// Makes the terminal raw: keys at once, without echo, Ctrl+C and Ctrl+Z as
// bytes, every byte as it was typed; output is processed as before. Input
// typed ahead stays queued. Returns 1, or -1 when standard input is no
// terminal or cannot be switched.
int raw_mode_enter();

// Ends the stretch: the terminal back as it was found, and no signal makes
// it raw again. Safe to call twice.
void raw_mode_leave();

// Puts the terminal back as it was found if it is raw; safe to call twice,
// from atexit and from a signal handler. Should the terminal refuse, it
// still counts as raw, so that a later call tries again.
void raw_mode_restore();

// Makes the terminal raw again during the stretch once this process is in
// the terminal's foreground (after a stop, say); settings that someone else
// put on the terminal meanwhile become the ones to restore. Safe in a signal
// handler.
void raw_mode_resume();
