"""Runs the built program on a real pseudo-terminal, the way a person at a
terminal would, and reads back exactly what the terminal received."""

import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time

PROGRAM = os.environ.get("RAND_VAL_PROGRAM", "")
HISTORY = "rand_val_info.txt"
FIRST_HISTORY = b"-2147483648 -2147483648 -2147483648 2"

# The texts as the program keeps them, Shift_JIS.
RANGE_QUESTION = "どこから( 0 以上)どこまでの範囲で乱数を生成しますか？\n".encode("cp932")
START_PROMPT = b"start : "
END_PROMPT = b"end   : "
REPEAT_QUESTION = "もう一度生成しますか？【YES … ENTER , NO … not ENTER】".encode("cp932")
FAILURE = "なんらかの原因で乱数の生成に失敗しました。\n".encode("cp932")
CONTINUE = "処理を続けるには ENTER を押してください\n".encode("cp932")


def utf8(sjis):
    return sjis.decode("cp932").encode("utf-8")


def terminal_env(lang="C.UTF-8"):
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    env["LANG"] = lang
    env["TERM"] = "xterm"
    return env


class Folder:
    """A working folder, with or without a history file."""

    def __init__(self, history=FIRST_HISTORY):
        self.path = tempfile.mkdtemp(prefix="rand_val_e2e_")
        if history is not None:
            with open(self.history_path, "wb") as f:
                f.write(history)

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


class Terminal:
    """The program on a pseudo-terminal that is its controlling terminal."""

    def __init__(self, folder, env=None, program=None, argv_prefix=()):
        self.master, self.slave = os.openpty()
        self.settings_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.process = subprocess.Popen(
            list(argv_prefix) + [program or PROGRAM],
            stdin=self.slave, stdout=self.slave, stderr=self.slave,
            cwd=folder.path, env=env or terminal_env(),
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def type(self, data):
        os.write(self.master, data)

    def _read_some(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += chunk
        return bool(chunk)

    def wait_for(self, pattern, timeout=10.0):
        """Reads until the output so far matches the regex (bytes); returns the match."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern, re.S)
        while True:
            match = regex.search(self.output)
            if match:
                return match
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {pattern!r} in {self.output!r}")
            self._read_some(min(left, 0.2))

    def is_raw(self):
        return not termios.tcgetattr(self.slave)[3] & termios.ICANON

    def wait_until_raw(self, timeout=10.0):
        """Waits until the program has switched the terminal to its one-key read."""
        deadline = time.monotonic() + timeout
        while not self.is_raw():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError(f"the terminal never went raw; output {self.output!r}")
            time.sleep(0.005)

    def finish(self, timeout=10.0):
        """Waits for the end; returns the exit code (negative for a signal)."""
        code = self.process.wait(timeout)
        while self._read_some(0.1):
            pass
        return code

    def settings_now(self):
        return termios.tcgetattr(self.slave)

    def leftover_input(self):
        """Bytes still waiting in the terminal's input queue, a partial line included."""
        raw = termios.tcgetattr(self.slave)
        raw[3] &= ~(termios.ICANON | termios.ECHO)
        raw[6][termios.VMIN] = 0
        raw[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        time.sleep(0.05)
        try:
            return os.read(self.slave, 4096)
        except BlockingIOError:
            return b""

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


def on_terminal(text):
    """Line breaks as the terminal shows them (ONLCR)."""
    return text.replace(b"\n", b"\r\n")


def signal_name(code):
    return signal.Signals(-code).name if code < 0 else str(code)
