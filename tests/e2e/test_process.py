"""The built program with odd standard descriptors and output that cannot be
written, its input on a pseudo-terminal."""

import os
import re
import resource
import signal
import tempfile
import unittest

from terminal import (END_PROMPT, FIRST_HISTORY, PROGRAM, RANGE_QUESTION, REPEAT_QUESTION, START_PROMPT, Folder,
                      Terminal, signal_name, utf8)

# Typed at once, before the program asks: a program that went on after a
# failed write would take two more numbers from it, then end at the "q".
TYPED_AHEAD = b"0\r9\r\r\rq"


class ProcessTestCase(unittest.TestCase):
    def setUp(self):
        self.assertTrue(PROGRAM and os.access(PROGRAM, os.X_OK), "RAND_VAL_PROGRAM names no program")

    def start(self, **kwargs):
        """Starts the program in a new folder with the first history file."""
        self.folder = Folder()
        self.addCleanup(self.folder.remove)
        term = Terminal(self.folder, **kwargs)
        self.addCleanup(term.close)
        return term


def closing(*descriptors):
    return lambda: [os.close(fd) for fd in descriptors]


class OutputFailure(ProcessTestCase):
    def test_output_that_cannot_be_written_ends_at_once(self):
        def broken_pipe():
            read_end, write_end = os.pipe()
            os.close(read_end)
            return write_end

        def ignoring_sigpipe():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        # name, standard output (None: the terminal), child setup, exit code
        cases = [
            ("closed", None, closing(1), 1),
            ("/dev/full", lambda: os.open("/dev/full", os.O_WRONLY), None, 1),
            ("broken pipe, SIGPIPE ignored", broken_pipe, ignoring_sigpipe, 1),
            ("broken pipe", broken_pipe, None, -signal.SIGPIPE),
        ]
        for name, open_stdout, child_setup, expected in cases:
            with self.subTest(name):
                stdout = open_stdout() if open_stdout else None
                term = self.start(stdout=stdout, child_setup=child_setup)
                if stdout is not None:
                    os.close(stdout)
                term.type(TYPED_AHEAD)
                code = term.finish()
                self.assertEqual(code, expected, signal_name(code))
                self.assertEqual(self.folder.history(), FIRST_HISTORY)

    def test_a_write_failing_after_a_number_ends_it_there(self):
        # Standard output is a file that may grow only as far as the first
        # number: the question after it cannot be written (SIGXFSZ ignored,
        # the write fails with EFBIG). The history file stays far below it.
        shown = utf8(RANGE_QUESTION) + START_PROMPT + END_PROMPT + b"\n\n0\n\n"
        self.assertGreater(len(shown), 47)

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (len(shown), len(shown)))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        with tempfile.TemporaryFile() as output:
            term = self.start(stdout=output.fileno(), child_setup=limit_file_size)
            term.type(TYPED_AHEAD)
            self.assertEqual(term.finish(), 1)
            output.seek(0)
            written = output.read()
        pattern = re.escape(shown[:-5]) + rb"\n\n(\d)\n\n\Z"
        self.assertRegex(written, pattern)
        number = int(re.search(pattern, written).group(1))
        # One request from the first ring: its first attempt is taken and
        # goes to slot 0; no further number was drawn.
        self.assertEqual(self.folder.history(), b"%d -2147483648 -2147483648 3" % number)


class ClosedDescriptors(ProcessTestCase):
    def test_closed_standard_descriptors(self):
        # closed descriptors, exit code: with standard output closed the
        # first text fails; otherwise the session runs as usual.
        cases = [((0,), 0), ((2,), 0), ((0, 1), 1), ((1, 2), 1), ((0, 1, 2), 1)]
        for closed, expected in cases:
            with self.subTest(closed=closed):
                term = self.start(child_setup=closing(*closed))
                if closed == (2,):
                    term.wait_for(re.escape(START_PROMPT) + b"$")
                    term.type(b"0\r9\r")
                    term.wait_for(re.escape(utf8(REPEAT_QUESTION)) + b"$")
                    # Taken by the null device: a file opened later cannot get the number.
                    self.assertEqual(os.readlink(f"/proc/{term.pid}/fd/2"), "/dev/null")
                    term.type(b"q")
                elif 0 not in closed:
                    term.type(TYPED_AHEAD)
                code = term.finish()
                self.assertEqual(code, expected, signal_name(code))
                if closed == (0,):
                    # Standard input reads as empty: the end of input at the first prompt.
                    self.assertTrue(term.output.endswith(START_PROMPT + b"\r\n"), term.output)
                if expected == 1:
                    self.assertEqual(self.folder.history(), FIRST_HISTORY)


if __name__ == "__main__":
    unittest.main()
