"""The Windows .exe's numbers from the command line under Wine: the numbers,
ring and file that a dialogue of the same requests leaves, CR LF lines, the
failure text as Shift_JIS on a pipe and as Unicode on a console of any code
page, /? and the usage errors, output that cannot be written, and copies
side by side."""

import os
import re
import subprocess
import unittest

from support import (FAILURE, FIRST_HISTORY, HISTORY, LONG_HISTORY, PROGRAM, WELL_FORMED, WINDOWS_FAILED,
                     WINDOWS_NUMBER_SHOWN, WINE, Folder, RepeatedReads, broken_pipe, crlf, require_program, ring_of,
                     run_input_open, start_piped, wine_argv, wine_env)
from terminal import Terminal, screen_text
from test_windows_console import CODE_PAGES, console_argv, console_env

WRITE_ERROR = b"rand_val: write error\r\n"


def numbers_in(output):
    """The numbers written one a CR LF line, or None where the output is anything else."""
    if not re.fullmatch(rb"(-?\d+\r\n)*", output):
        return None
    return [int(n) for n in output.split()]


def start(folder, *arguments, typed=b""):
    """Starts the .exe with the arguments in the folder, its messages in
    English; Wine's start takes seconds, so the runs of a test go side by
    side."""
    return start_piped(folder.path, typed, argv=wine_argv(*arguments), env=wine_env("C.UTF-8"),
                       stderr=subprocess.PIPE)


def finish(process):
    """The standard output, standard error and status of a started run."""
    with process.stdout, process.stderr:
        output, errors = process.stdout.read(), process.stderr.read()
    return output, errors, process.wait(timeout=300)


class WindowsScript(unittest.TestCase):
    def setUp(self):
        require_program(self, windows=True)

    def test_numbers_ring_and_file_as_a_dialogue_of_the_same_requests_leaves_them(self):
        # Ranges of one number, whose numbers are known beforehand.
        # history file, the number, requests
        cases = [(FIRST_HISTORY, "7", 1), (FIRST_HISTORY, "7", 3), (b"7 3 7 4", "7", 1),
                 (LONG_HISTORY, "-2147483648", 1), (None, "7", 1)]
        runs = []
        for history, number, requests in cases:
            in_dialogue, drawn_here = Folder.for_test(self, history), Folder.for_test(self, history)
            typed = ("%s\n%s\n" % (number, number)).encode() + b"\n" * (requests - 1)
            runs.append((in_dialogue, drawn_here, start(in_dialogue, typed=typed),
                         start(drawn_here, "-n", str(requests), "--", number, number)))
        for (history, number, requests), (in_dialogue, drawn_here, dialogue, drawn) in zip(cases, runs):
            with self.subTest(history=history, number=number, requests=requests):
                shown, _, dialogue_status = finish(dialogue)
                output, errors, status = finish(drawn)
                self.assertEqual(status, dialogue_status)
                self.assertEqual(numbers_in(output), [int(n) for n in WINDOWS_NUMBER_SHOWN.findall(shown)])
                self.assertEqual(errors, crlf(FAILURE) if shown.endswith(WINDOWS_FAILED) else b"")
                self.assertEqual(drawn_here.history(), in_dialogue.history())

    def test_numbers_lie_between_the_bounds_given_either_way_round(self):
        # arguments, lowest, highest, how many
        cases = [(["-n", "5", "9", "0"], 0, 9, 5), (["--", "-5", "5"], -5, 5, 1), (["-3", "-1"], -3, -1, 1),
                 (["--count=3", "-2147483648", "2147483647"], -2147483648, 2147483647, 3)]
        runs = []
        for arguments, _, _, _ in cases:
            folder = Folder.for_test(self, LONG_HISTORY)
            runs.append((folder, start(folder, *arguments)))
        for (arguments, lowest, highest, count), (folder, process) in zip(cases, runs):
            with self.subTest(arguments=arguments):
                output, errors, status = finish(process)
                self.assertEqual((status, errors), (0, b""))
                numbers = numbers_in(output)
                self.assertEqual(len(numbers), count, output)
                self.assertTrue(all(lowest <= n <= highest for n in numbers), numbers)
                ring = ring_of(folder.history())
                self.assertEqual(ring[ring[3] % 3], numbers[-1])
                self.assertGreaterEqual(ring[3], 9 + count)

    def test_a_failure_on_a_console_of_any_code_page_shows_as_unicode_and_waits_for_nothing(self):
        # The second copy finds 7 in the ring. Nothing is typed: a copy
        # that waited for a key would never end.
        for code_page in CODE_PAGES:
            with self.subTest(code_page=code_page):
                folder = Folder.for_test(self)
                term = Terminal.for_test(self, folder, env=console_env(code_page),
                                         argv=console_argv(code_page, "%s 7 7 & %s 7 7"))
                self.assertEqual(term.finish(timeout=120), 1)
                lines = [line.strip() for line in screen_text(term.output).splitlines()]
                self.assertEqual(lines[-2:], ["7", FAILURE.decode("cp932").strip()], screen_text(term.output))

    def test_failures_and_output_that_cannot_be_written(self):
        # name, history file, arguments, standard output (a str: where it
        # goes instead, unwritable), standard error, status
        cases = [
            ("no history file", None, ["1", "6"], b"", crlf(FAILURE), 1),
            ("a failure after a number", FIRST_HISTORY, ["-n", "3", "7", "7"], b"7\r\n", crlf(FAILURE), 1),
            ("the help to /dev/full", FIRST_HISTORY, ["--help"], "/dev/full", WRITE_ERROR, 1),
            ("the version to a broken pipe", FIRST_HISTORY, ["--version"], "broken pipe", WRITE_ERROR, 1),
            ("numbers to /dev/full", LONG_HISTORY, ["-n", "3", "0", "9"], "/dev/full", WRITE_ERROR, 1),
            ("numbers to a broken pipe", LONG_HISTORY, ["-n", "3", "0", "9"], "broken pipe", WRITE_ERROR, 1),
        ]
        for name, history, arguments, shown, errors, status in cases:
            with self.subTest(name):
                folder = Folder.for_test(self, history)
                stdout = subprocess.PIPE
                if shown == "/dev/full":
                    stdout = os.open("/dev/full", os.O_WRONLY)
                elif shown == "broken pipe":
                    stdout = broken_pipe()
                try:
                    # Its input left open: a run that waited for a key would run into the timeout.
                    result = run_input_open(folder.path, wine_argv(*arguments), env=wine_env("C.UTF-8"),
                                            timeout=120, stdout=stdout)
                finally:
                    if stdout != subprocess.PIPE:
                        os.close(stdout)
                self.assertEqual((result.returncode, result.stderr), (status, errors))
                if isinstance(shown, bytes):
                    self.assertEqual(result.stdout, shown)
                elif arguments[0] == "-n":
                    # The first number was drawn and could not be written; none was drawn after it.
                    self.assertEqual(ring_of(folder.history())[3], 10)
                else:
                    self.assertEqual(folder.history(), history)

    def test_a_write_error_in_the_users_language(self):
        # Wine takes the user's interface language from the locale; a pipe
        # gets code page 932. Both at once: each start of Wine takes a while.
        cases = [("C.UTF-8", "rand_val: write error\r\n"), ("ja_JP.UTF-8", "rand_val: 書き込みエラー\r\n")]
        full = os.open("/dev/full", os.O_WRONLY)
        try:
            runs = [start_piped(Folder.for_test(self).path, b"", argv=wine_argv("--help"), env=wine_env(lang),
                                stdout=full, stderr=subprocess.PIPE) for lang, _ in cases]
        finally:
            os.close(full)
        for (lang, says), process in zip(cases, runs):
            with self.subTest(lang=lang):
                with process.stderr:
                    errors = process.stderr.read()
                self.assertEqual((process.wait(timeout=120), errors), (1, says.encode("cp932")))

    def test_a_batch_file_takes_the_number_as_the_read_me_shows(self):
        folder = Folder.for_test(self, b"0 0 0 2")
        with open(os.path.join(folder.path, "draw.bat"), "wb") as f:
            f.write(b"@echo off\r\nfor /f %%%%n in ('%s 7 7') do echo drawn %%%%n\r\n" %
                    os.path.basename(PROGRAM).encode())
        env = console_env()
        result = subprocess.run([WINE, "cmd", "/c", "draw.bat"], cwd=folder.path, env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=300)
        self.assertIn(b"drawn 7", result.stdout)
        self.assertEqual(ring_of(folder.history()), (7, 0, 0, 3))

    def test_slash_question_mark_and_usage_errors(self):
        folder = Folder.for_test(self)
        # arguments, status, what standard output starts with, what standard error holds
        cases = [
            (["/?"], 0, b"Usage: rand_val\r\n", b""),
            (["/?", "1"], 2, b"", b"'/?' goes alone, not with '1'"),
            (["1"], 2, b"", b"END is missing after START '1'"),
            (["1", "6", "9"], 2, b"", b"'9' is one argument too many"),
            (["-x", "1", "6"], 2, b"", b"unknown option '-x'"),
            (["-n", "-1", "1", "6"], 2, b"", b"COUNT '-1'"),
        ]
        runs = [start(folder, *arguments) for arguments, _, _, _ in cases]
        help_run = start(folder, "--help")
        for (arguments, status, output_start, says), process in zip(cases, runs):
            with self.subTest(arguments=arguments):
                output, errors, code = finish(process)
                self.assertEqual(code, status)
                self.assertTrue(output.startswith(output_start), output)
                if status == 2:
                    self.assertEqual(output, b"")
                    self.assertIn(says, errors)
                    self.assertTrue(errors.startswith(b"rand_val: "), errors)
                    self.assertTrue(errors.endswith(b" (rand_val --help tells what it takes)\r\n"), errors)
                    self.assertEqual(errors.count(b"\n"), 1, errors)
                else:
                    # The help lists the switch as a name of --help, and is the same text.
                    self.assertIn(b"\r\n  -h, --help, /?  ", output)
                    self.assertEqual(output, finish(help_run)[0])
        self.assertEqual(folder.history(), FIRST_HISTORY)

    def test_copies_side_by_side_all_draw_and_lose_no_ring(self):
        folder = Folder.for_test(self, LONG_HISTORY)
        with RepeatedReads(folder.history_path, "record") as reader:
            copies = [start(folder, "-n", "40", "0", "1") for _ in range(3)]
            results = [finish(copy) for copy in copies]
        for output, errors, status in results:
            self.assertEqual((status, errors), (0, b""))
            numbers = numbers_in(output)
            self.assertEqual(len(numbers), 40, output)
            self.assertLessEqual(set(numbers), {0, 1})
        self.assertGreater(len(reader.reads), 100)
        self.assertEqual([r for r in reader.reads if not WELL_FORMED.match(r)], [])
        index = ring_of(folder.history())[3]
        self.assertGreaterEqual(index, 9 + 3 * 40)
        # Copies of one-number ranges outside that one take one attempt each,
        # and six numbers never meet in a ring of three: the index grows by six.
        copies = [start(folder, str(n), str(n)) for n in range(2, 8)]
        self.assertEqual([finish(copy) for copy in copies], [(b"%d\r\n" % n, b"", 0) for n in range(2, 8)])
        self.assertEqual(ring_of(folder.history())[3], index + 6)
        self.assertEqual(os.listdir(folder.path), [HISTORY])


if __name__ == "__main__":
    unittest.main()
