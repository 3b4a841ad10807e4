"""The built program's exit statuses and command line, with odd standard
descriptors and output that cannot be written, its input on a
pseudo-terminal or a pipe."""

import os
import re
import resource
import signal
import tempfile
import unittest

from support import (END_PROMPT, FAILED, FIRST_HISTORY, PROGRAM, RANGE_QUESTION, REPEAT_QUESTION, START_PROMPT, VERSION,
                     Folder, broken_pipe, require_program, run_piped, signal_name, utf8)
from terminal import Terminal

# Typed at once, before the program asks: a program that went on after a
# failed write would take two more numbers from it, then end at the "q".
TYPED_AHEAD = b"0\r9\r\r\rq"


class ProcessTestCase(unittest.TestCase):
    def setUp(self):
        require_program(self)

    def start(self, **kwargs):
        """Starts the program in a new folder with the first history file."""
        self.folder = Folder.for_test(self)
        return Terminal.for_test(self, self.folder, **kwargs)


def closing(*descriptors):
    return lambda: [os.close(fd) for fd in descriptors]


class OutputFailure(ProcessTestCase):
    def test_output_that_cannot_be_written_ends_at_once(self):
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
        # the write fails with EFBIG). The history file, at most 47 bytes,
        # stays far below it.
        shown = utf8(RANGE_QUESTION) + START_PROMPT + END_PROMPT + b"\n\n0\n\n"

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
        # goes to slot 0; no further number was drawn. The file keeps its length.
        self.assertEqual(self.folder.history(), (b"%d -2147483648 -2147483648 3" % number).ljust(len(FIRST_HISTORY)))


class ExitStatus(ProcessTestCase):
    def test_each_way_to_end(self):
        # name, history file, typed, exit status, whether the output ends with the failure report
        cases = [
            ("the user quits at the question", FIRST_HISTORY, b"0\n9\nq", 0, False),
            ("the end of input at the question", FIRST_HISTORY, b"0\n9\n", 0, False),
            ("the end of input at the start prompt", FIRST_HISTORY, b"", 0, False),
            ("the end of input at the end prompt", FIRST_HISTORY, b"0\n", 0, False),
            ("a failure, answered", None, b"0\n9\n\n", 1, True),
            ("a failure, answered by what was left on the line", None, b"0\n9 abc\n", 1, True),
            ("a failure, then the end of input", None, b"0\n9\n", 1, True),
            ("a failure after numbers", b"5 5 5 2", b"5\n5\n\n", 1, True),
        ]
        for name, history, typed, status, failure in cases:
            with self.subTest(name):
                result = run_piped(Folder.for_test(self, history).path, typed)
                self.assertEqual(result.returncode, status, signal_name(result.returncode))
                self.assertEqual(result.stdout.endswith(FAILED), failure, result.stdout[-120:])
                self.assertEqual(result.stderr, b"")

    def test_help_version_and_a_wrong_argument(self):
        folder = Folder.for_test(self)
        result = run_piped(folder.path, argv=[PROGRAM, "--help"])
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(b"Usage: rand_val"), result.stdout)
        for words in [b"rand_val_info.txt", b"man rand_val", b"Exit status"]:
            self.assertIn(words, result.stdout)
        self.assertTrue(all(byte < 128 for byte in result.stdout))

        result = run_piped(folder.path, argv=[PROGRAM, "--version"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"rand_val %s\n" % VERSION.encode(), b""))

        for argv in (["foo"], ["-x"], ["--help", "extra"], ["1"]):
            with self.subTest(argv=argv):
                folder = Folder.for_test(self)
                result = run_piped(folder.path, argv=[PROGRAM, *argv])
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
                self.assertIn(b"rand_val --help", result.stderr)
                # No dialogue: the history file is as it was.
                self.assertEqual(folder.history(), FIRST_HISTORY)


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
