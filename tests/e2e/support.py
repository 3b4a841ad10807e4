"""What the end-to-end modules share: the program's texts, the forms of its
history file, runs on pipes, runs as another user, Wine's environment and
working folders."""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading

PROGRAM = os.environ.get("RAND_VAL_PROGRAM", "")
VERSION = os.environ.get("RAND_VAL_VERSION", "")
# Preloaded into the program to make chosen system calls fail.
FAULT_SHIM = os.environ.get("RAND_VAL_FAULT_SHIM", "")
WINE = os.environ.get("RAND_VAL_WINE", "wine")
HISTORY = "rand_val_info.txt"
FIRST_HISTORY = b"-2147483648 -2147483648 -2147483648 2"
# Three values as long as they come, at an index above 6, which only grows:
# the next ring is shorter, so its rewrite pads it to the old length.
LONG_HISTORY = b"-2147483648 -2147483648 -2147483648 9"
# A file longer than a sector, as another program may leave it, with its
# ring beyond the first 64 KiB, the part the program reads: the rewrite cuts
# it to the new ring.
BEYOND_READ_LIMIT = b" " * 70000 + b"1 2 3 9"

# The texts as the program keeps them, Shift_JIS.
RANGE_QUESTION = "どこから( 0 以上)どこまでの範囲で乱数を生成しますか？\n".encode("cp932")
START_PROMPT = b"start : "
END_PROMPT = b"end   : "
REPEAT_QUESTION = "もう一度生成しますか？【YES … ENTER , NO … not ENTER】".encode("cp932")
FAILURE = "なんらかの原因で乱数の生成に失敗しました。\n".encode("cp932")
CONTINUE = "処理を続けるには ENTER を押してください\n".encode("cp932")


def utf8(sjis):
    return sjis.decode("cp932").encode("utf-8")


def crlf(text):
    """Line breaks as a terminal shows them (ONLCR) and as the .exe writes them to a pipe."""
    return text.replace(b"\n", b"\r\n")


# The failure report and a number with the question after it, as the Linux
# program writes them under a UTF-8 locale and as the .exe writes them to a pipe.
FAILED = utf8(FAILURE + CONTINUE)
NUMBER_SHOWN = re.compile(rb"\n\n(-?\d+)\n\n" + re.escape(utf8(REPEAT_QUESTION)))
WINDOWS_FAILED = crlf(FAILURE + CONTINUE)
WINDOWS_NUMBER_SHOWN = re.compile(rb"\r\n\r\n(-?\d+)\r\n\r\n" + re.escape(REPEAT_QUESTION))

# The program's own form of the history file.
# The program's own form: "%d %d %d %d", then spaces where the file was longer.
WELL_FORMED = re.compile(rb"\A(-?\d+) (-?\d+) (-?\d+) (-?\d+) *\Z")
# What the program reads from a file: four numbers, then anything but a digit.
READS_AS_RING = re.compile(rb"\A\s*([+-]?\d+)\s+([+-]?\d+)\s+([+-]?\d+)\s+([+-]?\d+)(?!\d)")


def ring_of(content):
    """The three values and the index the program reads from the content, or None."""
    match = READS_AS_RING.match(content or b"")
    return tuple(int(n) for n in match.groups()) if match else None


def assert_in_ring(test, number, history):
    """Asserts that the history file's content is in the program's own form
    with the number among the ring's values; returns the ring as numbers."""
    test.assertRegex(history or b"", WELL_FORMED)
    ring = ring_of(history)
    test.assertIn(int(number), ring[:3], history)
    return ring


def one_ring_alone(content):
    """Whether a reader without the lock finds one ring and nothing else:
    four numbers in the program's form, whatever spaces stand around them."""
    words = content.split()
    return len(words) == 4 and bool(WELL_FORMED.match(b" ".join(words)))


# Piped input with each kind of line end, read the same on every platform:
# LF, CR and CR LF each end one line, at a bound as after a number. What
# typed gives: start prompts, end prompts, numbers handed out (none: the
# input ended at a prompt).
LINE_END_CASES = [
    (b"0\n9\n\n\n", 1, 1, 3),
    (b"0\r\n9\r\n\r\n\r\n", 1, 1, 3),
    (b"0\r9\r\r\r", 1, 1, 3),
    # CR, then CR LF: two line ends.
    (b"0\r\r\n9\r\r\n", 1, 1, 2),
    # A line that is no number is dropped whatever ends it, and the prompt comes again.
    (b"abc\r\n1\r\n10\r\n", 2, 1, 1),
    (b"abc\r1\r10\r", 2, 1, 1),
    (b"1\r\nxyz\r\n10\r\n", 1, 2, 1),
    (b"4294967296\r\n1 10\r\n", 2, 1, 1),
    # Ctrl+Z (0x1A) ends the input for good: a line break ends the prompt's line.
    (b"x\x1a\n5\n6\n\n", 1, 0, 0),
    (b"1\x1a6\n\n", 1, 1, 0),
]


def program_env(lang="C.UTF-8"):
    """The caller's environment with the locale set by LANG alone."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
    env["LANG"] = lang
    env["TERM"] = "xterm"
    return env


def traced_env():
    """The environment for the program under strace: LeakSanitizer cannot
    run under a tracer, and says so with status 1."""
    env = program_env()
    env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def fault_env(faults):
    """The environment that preloads the fault shim with the faults given
    (see fault_shim.cpp)."""
    env = program_env()
    env["LD_PRELOAD"] = FAULT_SHIM
    env["RAND_VAL_FAULTS"] = faults
    # The shim comes before a sanitizer's runtime in the list of libraries.
    env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def signal_name(code):
    """An exit code as a test reports it: the number, or the signal's name."""
    if code >= 0:
        return str(code)
    try:
        return signal.Signals(-code).name
    except ValueError:
        return f"SIGRTMIN+{-code - signal.SIGRTMIN}"


def require_program(test, windows=False):
    if windows:
        test.assertTrue(PROGRAM.endswith(".exe") and os.path.isfile(PROGRAM), "RAND_VAL_PROGRAM names no .exe")
    else:
        test.assertTrue(PROGRAM and os.access(PROGRAM, os.X_OK), "RAND_VAL_PROGRAM names no program")


def run_piped(cwd, typed=b"0\n9\n", argv=None, env=None, timeout=60, stdout=subprocess.PIPE,
              stderr=subprocess.PIPE, preexec_fn=None):
    """Runs the program (or argv) to its end in the folder cwd, typed on its
    standard input; returns the subprocess.CompletedProcess."""
    return subprocess.run(argv or [PROGRAM], input=typed, stdout=stdout, stderr=stderr, cwd=cwd,
                          env=env or program_env(), timeout=timeout, preexec_fn=preexec_fn)


def start_piped(cwd, typed, argv=None, env=None, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL):
    """Starts the program (or argv) with all of typed on its standard input
    and that input closed; returns the running subprocess.Popen. typed must
    fit in a pipe's buffer."""
    process = subprocess.Popen(argv or [PROGRAM], stdin=subprocess.PIPE, stdout=stdout, stderr=stderr, cwd=cwd,
                               env=env or program_env())
    try:
        process.stdin.write(typed)
        process.stdin.close()
    except BrokenPipeError:  # ended before it read
        pass
    return process


def broken_pipe():
    """The write end of a pipe whose read end is closed."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


# nobody, and a user and a group that no account has, for the runs that give up root.
NOBODY = 65534
OTHER_USER = 65533
THIRD_USER = 65532
SHARED_GROUP = 65530


def as_user(uid, groups=()):
    """A preexec_fn that gives up root for the user, in the supplementary groups given."""
    def give_up_root():
        os.setgroups(list(groups))
        os.setgid(NOBODY)
        os.setuid(uid)
    return give_up_root


def program_for_every_user(root):
    """A copy of the program in root that every user can run, wherever the build tree lies."""
    os.chmod(root, 0o755)
    program = os.path.join(root, "rand_val")
    shutil.copy(PROGRAM, program)
    os.chmod(program, 0o755)
    return program


def wine_env(lang=None):
    """The environment for the .exe under Wine: the prefix beside the .exe,
    as the windows build has it, unless one is set; no debug output, no
    Mono or Gecko installer. lang, when given, is the only locale, and
    Wine's console takes its code page from it."""
    env = dict(os.environ) if lang is None else dict(program_env(lang), LC_ALL=lang)
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(os.path.abspath(PROGRAM)), "wine-prefix"))
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def wine_argv(*arguments):
    return [WINE, PROGRAM, *arguments]


class Folder:
    """A working folder, with or without a history file."""

    def __init__(self, history=FIRST_HISTORY):
        self.path = tempfile.mkdtemp(prefix="rand_val_e2e_")
        if history is not None:
            with open(self.history_path, "wb") as f:
                f.write(history)

    @classmethod
    def for_test(cls, test, history=FIRST_HISTORY):
        """A folder removed when the test ends."""
        folder = cls(history)
        test.addCleanup(folder.remove)
        return folder

    @property
    def history_path(self):
        return os.path.join(self.path, HISTORY)

    def history(self):
        try:
            with open(self.history_path, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


# The byte whose record lock the Windows build takes (LockFileEx, which Wine
# turns into a POSIX record lock on the same byte); the Linux build takes it
# beside its flock.
RECORD_LOCK_BYTE = 2 ** 62


def lock_shared(f, lock):
    """Takes the history file's lock shared, as other programs that read the
    file must: "flock" as flock(1) does, "record" on the Windows build's
    byte. The record lock is one of the open file (an OFD lock), as the
    Linux build takes it: a lock of the process (lockf's) would go with the
    close of any other of its descriptors of the file, another reader
    thread's among them."""
    if lock == "flock":
        fcntl.flock(f, fcntl.LOCK_SH)
    else:
        # struct flock: l_type, l_whence, l_start, l_len, l_pid, padded.
        fcntl.fcntl(f, fcntl.F_OFD_SETLKW, struct.pack("hh4xqqi4x", fcntl.F_RDLCK, os.SEEK_SET, RECORD_LOCK_BYTE, 1, 0))


class RepeatedReads:
    """Reads a file over and over in a thread of its own while the with
    block runs, under the lock given ("flock" or "record") taken shared;
    self.reads holds each content read. Each content is read a few bytes at
    a time, so that a rewrite between two of the reads, which only the lock
    keeps out, shows as a content that mixes two rings."""

    def __init__(self, path, lock):
        self.path = path
        self.lock = lock
        self.reads = []
        self._running = threading.Event()
        self._thread = threading.Thread(target=self._read)

    def _read(self):
        while self._running.is_set():
            with open(self.path, "rb", buffering=0) as f:
                lock_shared(f, self.lock)
                content = b""
                while chunk := f.read(3):
                    content += chunk
                self.reads.append(content)

    def __enter__(self):
        self._running.set()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._running.clear()
        self._thread.join()


def run_input_open(cwd, argv, env=None, timeout=60, stdout=subprocess.PIPE, preexec_fn=None):
    """Runs argv to its end in the folder cwd with a standard input that
    stays open and gives nothing, as a terminal nobody types on: a program
    that waited for a key would run into the timeout. Returns the
    subprocess.CompletedProcess, standard error captured."""
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(argv, stdin=read_end, stdout=stdout, stderr=subprocess.PIPE, cwd=cwd,
                                   env=env or program_env(), preexec_fn=preexec_fn)
    finally:
        os.close(read_end)
    try:
        output, errors = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    finally:
        os.close(write_end)
    return subprocess.CompletedProcess(argv, process.returncode, output, errors)
