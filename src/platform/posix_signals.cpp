// The signals, from the first request on: each one that would end the
// process restores the terminal first (where it is raw) and then ends it as
// it would have; a stop restores it and a continue makes it raw again while
// keys are read, and is noted for a read that it interrupts.
#include "platform/posix_signals.h"

#include "platform/posix_raw_mode.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Every signal whose default action ends the process, but SIGKILL; the
// real-time signals are added in a loop. A number listed twice (SIGPOLL is
// SIGIO on Linux) is guarded twice, to the same effect.
static const int ending_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

static void set_default_action(int signal_number, struct sigaction *previous)
{
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, previous);
}

// Lets a signal raised while its handler runs be delivered now.
static void unblock(int signal_number, sigset_t *previous_mask)
{
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, previous_mask);
}

static void restore_terminal_and_die(int signal_number)
{
    raw_mode_restore();
    // The process ends as the signal's default action ends it: its status
    // names the signal, and a fault leaves a core where cores are kept.
    set_default_action(signal_number, nullptr);
    raise(signal_number);
    // raise() returns here: the signal is blocked while its handler runs.
    // cppcheck-suppress unreachableCode
    unblock(signal_number, nullptr);
}

static void restore_terminal_and_stop(int)
{
    const int saved_errno = errno;
    raw_mode_restore();
    // Stopped by SIGTSTP itself, so that a shell reports the job as stopped.
    struct sigaction own;
    set_default_action(SIGTSTP, &own);
    raise(SIGTSTP);
    // cppcheck-suppress unreachableCode
    sigset_t mask;
    unblock(SIGTSTP, &mask);
    // Continued, or never stopped: an orphaned process group discards the stop.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
    raw_mode_resume();
    errno = saved_errno;
}

static volatile sig_atomic_t continued = 0;

static void resume_after_continue(int)
{
    const int saved_errno = errno;
    continued = 1;
    raw_mode_resume();
    errno = saved_errno;
}

// Installs the handler where the signal is not ignored; flags as sigaction
// takes them.
static void guard_signal(int signal_number, void (*handler)(int), int flags = SA_RESTART)
{
    if (signal_number <= 0 || signal_number >= NSIG) {
        return;
    }
    struct sigaction found;
    if (sigaction(signal_number, nullptr, &found) != 0) {
        return;
    }
    // A signal that the parent ignored stays ignored (nohup, a job started
    // in the background by a script).
    if ((found.sa_flags & SA_SIGINFO) == 0 && found.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    // No other handler runs inside one of these: each sees the terminal's
    // state whole. A blocked SIGTTOU also lets a restore from the
    // background through.
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

void note_continues()
{
    static bool noted = false;
    if (!noted) {
        noted = true;
        // No restart: a read that waited through the stop comes back.
        guard_signal(SIGCONT, resume_after_continue, 0);
    }
}

bool take_continue_note()
{
    const bool came = continued != 0;
    continued = 0;
    return came;
}

void guard_terminal_signals()
{
    // Once per process: a key read then costs no signal calls.
    static bool guarded = false;
    if (guarded) {
        return;
    }
    guarded = true;
    std::atexit(raw_mode_restore);
    for (int signal_number : ending_signals) {
        guard_signal(signal_number, restore_terminal_and_die);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        guard_signal(signal_number, restore_terminal_and_die);
    }
    guard_signal(SIGTSTP, restore_terminal_and_stop);
    note_continues();
}
