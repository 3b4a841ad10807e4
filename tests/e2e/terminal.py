"""Runs the built program on a real pseudo-terminal, the way a person at a
terminal would, and reads back exactly what the terminal received."""

import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import termios
import time

from support import PROGRAM, program_env


# A shell's job control, as small as it gets: the session leader on the
# terminal starts the program in a process group of its own, in the
# terminal's foreground, so that a stop signal really stops it (the group of
# a session leader whose parent is outside the session is orphaned, and the
# kernel discards its stop signals). It reports the program's process id,
# then its exit code, on the descriptor given first.
JOB_CONTROL_SHELL = r"""
import os, signal, sys
report = int(sys.argv[1])
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpgrp())
    for number in (signal.SIGTTOU, signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)
    os.close(report)
    os.execv(sys.argv[2], sys.argv[2:])
os.write(report, b"%d\n" % pid)
_, status = os.waitpid(pid, 0)
code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
os.write(report, b"%d\n" % code)
"""


class Terminal:
    """The program on a pseudo-terminal that is its controlling terminal."""

    def __init__(self, folder, env=None, argv=None, stdout_to_pipe=False, stdout=None, child_setup=None,
                 job_control=False):
        """stdout_to_pipe: standard output goes to a pipe (read by
        piped_output()), while input and echo stay on the terminal.
        stdout: a descriptor for standard output instead of the terminal.
        child_setup: called in the child just before the program starts.
        job_control: the program runs under JOB_CONTROL_SHELL; self.pid is
        the program's."""
        self.master, self.slave = os.openpty()
        self.settings_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.pipe_read = None
        self.piped = b""
        if stdout is None:
            stdout = self.slave
        if stdout_to_pipe:
            self.pipe_read, stdout = os.pipe()
        argv = argv or [PROGRAM]
        self.job_report = None
        pass_fds = ()
        if job_control:
            report_read, report_write = os.pipe()
            argv = [sys.executable, "-c", JOB_CONTROL_SHELL, str(report_write)] + argv
            pass_fds = (report_write,)

        def setup():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if child_setup:
                child_setup()
        self.process = subprocess.Popen(
            argv, stdin=self.slave, stdout=stdout, stderr=self.slave,
            cwd=folder.path, env=env or program_env(),
            start_new_session=True, pass_fds=pass_fds, preexec_fn=setup)
        if stdout_to_pipe:
            os.close(stdout)
        self.pid = self.process.pid
        if job_control:
            os.close(report_write)
            self.job_report = os.fdopen(report_read, "rb")
            self.pid = int(self.job_report.readline())

    @classmethod
    def for_test(cls, test, folder, **kwargs):
        """A terminal closed when the test ends."""
        term = cls(folder, **kwargs)
        test.addCleanup(term.close)
        return term

    def wait_for_piped(self, data, timeout=30.0):
        """Reads the pipe until what the program wrote to it ends with data."""
        deadline = time.monotonic() + timeout
        while not self.piped.endswith(data):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"pipe does not end with {data!r}: {self.piped!r}")
            ready, _, _ = select.select([self.pipe_read], [], [], min(left, 0.2))
            if ready:
                self.piped += os.read(self.pipe_read, 65536)

    def piped_output(self):
        """All that the program wrote to the pipe; call after finish()."""
        while True:
            chunk = os.read(self.pipe_read, 65536)
            if not chunk:
                return self.piped
            self.piped += chunk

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

    def drain(self):
        """Reads what the terminal has received until nothing more comes for a tenth of a second."""
        while self._read_some(0.1):
            pass

    def wait_until(self, condition, timeout=10.0):
        """Reads until condition(output so far) holds."""
        deadline = time.monotonic() + timeout
        while not condition(self.output):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"the condition never held; output {self.output!r}")
            self._read_some(min(left, 0.2))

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
        if self.job_report:
            code = int(self.job_report.readline())
        self.drain()
        return code

    def is_stopped(self):
        with open(f"/proc/{self.pid}/stat", "rb") as f:
            # The state follows the command name, which is in parentheses.
            return f.read().rsplit(b")", 1)[1].split()[0] == b"T"

    def wait_until_stopped(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not self.is_stopped():
            if time.monotonic() > deadline:
                raise AssertionError("the program did not stop")
            time.sleep(0.005)

    def still_running_after(self, seconds):
        """True when the program has not ended within the time."""
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return True
        return False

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
            if self.pid != self.process.pid:
                try:
                    os.kill(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.process.kill()
            self.process.wait()
        if self.job_report:
            self.job_report.close()
        os.close(self.master)
        os.close(self.slave)
        if self.pipe_read is not None:
            os.close(self.pipe_read)


def screen_text(output, columns=80):
    """What a terminal shows for the output, line by line: enough of a
    terminal emulator for the cursor movements and erasures that Wine's
    console writes, with East Asian wide characters taking two columns."""
    import unicodedata

    lines = [[]]
    row = col = 0
    text = output.decode("utf-8", errors="replace")
    i = 0

    def put(ch):
        nonlocal col
        line = lines[row]
        while len(line) < col:
            line.append(" ")
        width = 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
        cells = [ch] + [""] * (width - 1)
        line[col:col + width] = cells
        col += width

    while i < len(text):
        ch = text[i]
        if ch == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
            match = re.match(r"\x1b\[([?0-9;]*)([@-~])", text[i:])
            if not match:
                i += 1
                continue
            params, final = match.group(1), match.group(2)
            numbers = [int(p) for p in params.lstrip("?").split(";") if p.isdigit()]
            n = numbers[0] if numbers else 1
            if final == "C":
                col += n
            elif final == "D":
                col = max(0, col - n)
            elif final == "A":
                row = max(0, row - n)
            elif final == "B":
                row += n
            elif final == "G":
                col = n - 1
            elif final in "Hf":
                row = (numbers[0] if numbers else 1) - 1
                col = (numbers[1] if len(numbers) > 1 else 1) - 1
            elif final == "K":
                del lines[row][col:]
            elif final == "J" and n == 2:
                lines = [[]]
            while len(lines) <= row:
                lines.append([])
            i += len(match.group(0))
            continue
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
            while len(lines) <= row:
                lines.append([])
        elif ch == "\b":
            col = max(0, col - 1)
        elif ch >= " ":
            put(ch)
        i += 1
    return "\n".join("".join(line).rstrip() for line in lines).rstrip("\n")
