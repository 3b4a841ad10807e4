// The signals that would end or stop the process while the terminal is raw.
#pragma once

// Installs, the first time it is called, the handlers that restore the
// terminal before the process ends or stops, for each such signal not
// ignored, and a continue handler that makes it raw again; call before
// making the terminal raw. They stay for the rest of the process: while the
// terminal is not raw they end or stop it as the signal's default action
// would.
void guard_terminal_signals();

// Installs, once, the handler of the continue signal: it makes the terminal
// raw again while keys are read, and notes the continue, so that a read it
// interrupts can tell (the handler restarts no call).
void note_continues();

// Whether a continue came since the last call, which clears the note.
bool take_continue_note();
