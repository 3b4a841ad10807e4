"""Hostile history files, file-system faults and hostile typing, run against
the built program: it never crashes and never leaves a malformed history
file; a request that cannot be saved ends with status 1, any other end with
status 0."""

import os
import re
import stat
import unittest

from support import (FAILED, NOBODY, NUMBER_SHOWN, REPEAT_QUESTION, START_PROMPT, Folder, as_user, assert_in_ring,
                     crlf, program_for_every_user, run_piped, utf8)
from terminal import Terminal

# A number and the question after it, and nothing after them.
ENDS_WITH_A_NUMBER = re.compile(NUMBER_SHOWN.pattern + rb"\Z")


class HostileHistoryFiles(unittest.TestCase):
    # name, content: whatever the content, a request gives a number.
    CASES = [
        ("empty", b""),
        ("letters", b"abc def"),
        ("one number", b"5"),
        ("two numbers", b"5 6"),
        ("three numbers", b"5 6 7"),
        ("one number per line", b"1\n2\n3\n4\n"),
        ("many spaces", b"1" + b" " * 100000 + b"2 \t 3\r\n\n 4   "),
        ("beyond 32 bits", b"99999999999 4294967296 -2147483649 12345678901234567890"),
        ("index 9", b"1 2 3 9"),
        ("index -1", b"1 2 3 -1"),
        ("index -2", b"1 2 3 -2"),
        ("index -100", b"1 2 3 -100"),
        ("smallest index", b"1 2 3 -2147483648"),
        ("largest index", b"1 2 3 2147483647"),
        ("largest values", b"2147483647 2147483647 2147483647 2147483647"),
        ("smallest values", b"-2147483648 -2147483648 -2147483648 -2147483648"),
        ("very long file", b"1 2 3 4 " + b"7" * 5000000),
        ("very long number", b"8" * 5000000),
        ("binary bytes", bytes(range(256)) * 64),
        ("NUL bytes", b"\0" * 1000),
    ]

    def check_request(self, folder):
        """One request gives a number and writes a well-formed file holding
        it; returns the file's index."""
        result = run_piped(folder.path)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        number = ENDS_WITH_A_NUMBER.search(result.stdout)
        self.assertIsNotNone(number, result.stdout[-200:])
        return assert_in_ring(self, number.group(1), folder.history())[3]

    def test_each_gives_a_number_and_a_well_formed_file(self):
        for name, content in self.CASES:
            with self.subTest(name):
                folder = Folder.for_test(self, content)
                index = self.check_request(folder)
                self.assertGreaterEqual(index, 10 if name == "index 9" else 0)
                # The file written is one the next request reads as it is:
                # an index above 6 only grows.
                next_index = self.check_request(folder)
                if index > 6:
                    self.assertGreater(next_index, index)


class FileFaults(unittest.TestCase):
    def setUp(self):
        self.folder = Folder.for_test(self, b"1 2 3 4")

    def test_read_only_file_fails_and_keeps_its_content(self):
        # Root writes through permission bits: the program runs as nobody.
        program, give_up_root = None, None
        if os.geteuid() == 0:
            program, give_up_root = [program_for_every_user(self.folder.path)], as_user(NOBODY)
        os.chmod(self.folder.history_path, 0o444)
        result = run_piped(self.folder.path, argv=program, preexec_fn=give_up_root)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout)
        self.assertEqual(self.folder.history(), b"1 2 3 4")
        self.assertEqual(stat.S_IMODE(os.stat(self.folder.history_path).st_mode), 0o444)

    def test_file_removed_between_two_requests(self):
        term = Terminal.for_test(self, self.folder)
        term.wait_for(re.escape(START_PROMPT) + b"$")
        term.type(b"0\r9\r")
        term.wait_for(re.escape(utf8(REPEAT_QUESTION)) + b"$")
        term.wait_until_raw()
        os.remove(self.folder.history_path)
        term.type(b"\r")
        term.wait_for(re.escape(crlf(FAILED)) + b"$")
        term.type(b"\r")
        self.assertEqual(term.finish(), 1)
        self.assertIsNone(self.folder.history())


class HostileTyping(unittest.TestCase):
    def setUp(self):
        self.folder = Folder.for_test(self)

    def test_on_the_terminal(self):
        # Each line is refused with a new prompt; then the session goes on.
        refused = [b"abc", b"-", b"+", b"--5", b"4294967296", b"1" * 4000, b"\x00\x01\x7f\xff", "あ".encode()]
        term = Terminal.for_test(self, self.folder)
        term.wait_for(re.escape(START_PROMPT) + b"$")
        term.type(b"\r\r   \r")
        for line in refused:
            prompts = term.output.count(START_PROMPT)
            term.type(line + b"\r")
            term.wait_for(b"(" + re.escape(START_PROMPT) + b".*){%d}" % (prompts + 1))
        term.type(b"3\r-3\r")
        term.wait_for(re.escape(utf8(REPEAT_QUESTION)) + b"$")
        term.wait_until_raw()
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.output.count(START_PROMPT), 1 + len(refused))
        self.assertEqual(term.settings_now(), term.settings_before)

    def test_end_of_input_at_each_prompt_on_the_terminal(self):
        for typed in (b"\x04", b"7\r\x04", b"abc\r\x04"):
            with self.subTest(typed=typed):
                term = Terminal.for_test(self, self.folder)
                term.wait_for(re.escape(START_PROMPT) + b"$")
                term.type(typed)
                self.assertEqual(term.finish(), 0)
                self.assertEqual(term.settings_now(), term.settings_before)
                self.assertEqual(term.leftover_input(), b"")

    def test_piped(self):
        cases = [
            ("a million digits", b"9" * 1000000 + b"\n0\n9\n", True),
            ("binary bytes", bytes(byte for byte in range(256) if byte != 0x1A) + b"\n0\n9\n", True),
            # Ctrl+Z (0x1A) ends the input, and nothing after it is read.
            ("binary bytes with Ctrl+Z", bytes(range(256)) + b"\n0\n9\n", False),
            ("NUL bytes only", b"\0" * 1000, False),
            ("signs alone", b"-\n+\n-+\n0\n9\n", True),
            ("nothing", b"", False),
            ("empty lines only", b"\n" * 1000, False),
            ("end of input at the end prompt", b"5\n", False),
        ]
        for name, typed, gives_number in cases:
            with self.subTest(name):
                before = self.folder.history()
                result = run_piped(self.folder.path, typed)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                number = ENDS_WITH_A_NUMBER.search(result.stdout)
                self.assertEqual(number is not None, gives_number, result.stdout[-200:])
                if number:
                    assert_in_ring(self, number.group(1), self.folder.history())
                else:
                    # No request made: the file is as it was.
                    self.assertEqual(self.folder.history(), before)


if __name__ == "__main__":
    unittest.main()
