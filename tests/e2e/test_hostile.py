"""Hostile history files, file-system faults and hostile typing, run against
the built program: it never crashes, never leaves a malformed history file
and always ends with status 0."""

import os
import re
import shutil
import stat
import subprocess
import unittest

from terminal import (CONTINUE, FAILURE, PROGRAM, REPEAT_QUESTION, START_PROMPT, Folder,
                      Terminal, on_terminal, terminal_env, utf8)

WELL_FORMED = re.compile(rb"\A(-?\d+) (-?\d+) (-?\d+) (-?\d+)\Z")
NUMBER_THEN_QUESTION = re.compile(rb"\n\n(-?\d+)\n\n" + re.escape(utf8(REPEAT_QUESTION)) + rb"\Z")
FAILED = utf8(FAILURE) + utf8(CONTINUE)


def run_piped(folder, typed=b"0\n9\n", user=None, timeout=60):
    program = PROGRAM
    if user is not None:
        # A copy the other user can reach, wherever the build tree lies.
        program = os.path.join(folder.path, "rand_val")
        shutil.copy(PROGRAM, program)

    def give_up_root():
        os.setgid(user)
        os.setuid(user)
    return subprocess.run([program], input=typed, capture_output=True, cwd=folder.path,
                          env=terminal_env("C.UTF-8"), timeout=timeout,
                          preexec_fn=give_up_root if user is not None else None)


class HostileHistoryFiles(unittest.TestCase):
    # name, content, whether a number comes out
    CASES = [
        ("empty", b"", True),
        ("letters", b"abc def", True),
        ("one number", b"5", True),
        ("two numbers", b"5 6", True),
        ("three numbers", b"5 6 7", True),
        ("one number per line", b"1\n2\n3\n4\n", True),
        ("many spaces", b"1" + b" " * 100000 + b"2 \t 3\r\n\n 4   ", True),
        ("beyond 32 bits", b"99999999999 4294967296 -2147483649 12345678901234567890", True),
        ("index 9", b"1 2 3 9", True),
        ("index -1", b"1 2 3 -1", True),
        ("index -2", b"1 2 3 -2", True),
        ("index -100", b"1 2 3 -100", True),
        ("smallest index", b"1 2 3 -2147483648", True),
        ("largest index", b"1 2 3 2147483647", True),
        ("largest values", b"2147483647 2147483647 2147483647 2147483647", True),
        ("smallest values", b"-2147483648 -2147483648 -2147483648 -2147483648", True),
        ("very long file", b"1 2 3 4 " + b"7" * 5000000, True),
        ("very long number", b"8" * 5000000, True),
        ("binary bytes", bytes(range(256)) * 64, True),
        ("NUL bytes", b"\0" * 1000, True),
    ]

    def check_request(self, folder, before):
        result = run_piped(folder)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        after = folder.history()
        number = NUMBER_THEN_QUESTION.search(result.stdout)
        if number:
            ring = WELL_FORMED.match(after)
            self.assertIsNotNone(ring, after[:80])
            self.assertIn(number.group(1), ring.groups()[:3])
            return int(ring.group(4))
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
        self.assertEqual(after, before)
        return None

    def test_each_gives_a_number_and_a_well_formed_file(self):
        for name, content, gives_number in self.CASES:
            with self.subTest(name):
                folder = Folder(content)
                self.addCleanup(folder.remove)
                index = self.check_request(folder, content)
                self.assertEqual(index is not None, gives_number)
                # The file written is one the next request reads as it is.
                self.assertIsNotNone(self.check_request(folder, folder.history()))
                if name == "index 9":
                    self.assertGreaterEqual(index, 10)
                elif index is not None:
                    self.assertGreaterEqual(index, 0)

    def test_a_folder_in_its_place_is_a_failure(self):
        folder = Folder(None)
        self.addCleanup(folder.remove)
        os.mkdir(folder.history_path)
        result = run_piped(folder)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(FAILED))
        self.assertTrue(os.path.isdir(folder.history_path))


class FileFaults(unittest.TestCase):
    def setUp(self):
        self.folder = Folder(b"1 2 3 4")
        self.addCleanup(self.folder.remove)

    def test_read_only_file_fails_and_keeps_its_content(self):
        # Root writes through permission bits: the program runs as nobody.
        os.chmod(self.folder.path, 0o755)
        os.chmod(self.folder.history_path, 0o444)
        result = run_piped(self.folder, user=65534 if os.geteuid() == 0 else None)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout)
        self.assertEqual(self.folder.history(), b"1 2 3 4")
        self.assertEqual(stat.S_IMODE(os.stat(self.folder.history_path).st_mode), 0o444)

    def test_a_link_to_a_device_fails(self):
        os.remove(self.folder.history_path)
        os.symlink("/dev/full", self.folder.history_path)
        result = run_piped(self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout)
        self.assertEqual(os.readlink(self.folder.history_path), "/dev/full")

    def test_file_removed_between_two_requests(self):
        term = Terminal(self.folder)
        self.addCleanup(term.close)
        term.wait_for(re.escape(START_PROMPT) + b"$")
        term.type(b"0\r9\r")
        term.wait_for(re.escape(utf8(REPEAT_QUESTION)) + b"$")
        term.wait_until_raw()
        os.remove(self.folder.history_path)
        term.type(b"\r")
        term.wait_for(re.escape(on_terminal(FAILED)) + b"$")
        term.type(b"\r")
        self.assertEqual(term.finish(), 1)
        self.assertIsNone(self.folder.history())


class HostileTyping(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.remove)

    def test_on_the_terminal(self):
        # Each line is refused with a new prompt; then the session goes on.
        refused = [b"abc", b"-", b"+", b"--5", b"4294967296", b"1" * 4000, b"\x00\x01\x7f\xff", "あ".encode()]
        term = Terminal(self.folder)
        self.addCleanup(term.close)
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
                term = Terminal(self.folder)
                self.addCleanup(term.close)
                term.wait_for(re.escape(START_PROMPT) + b"$")
                term.type(typed)
                self.assertEqual(term.finish(), 0)
                self.assertEqual(term.settings_now(), term.settings_before)
                self.assertEqual(term.leftover_input(), b"")

    def test_piped(self):
        cases = [
            ("a million digits", b"9" * 1000000 + b"\n0\n9\n", True),
            ("binary bytes", bytes(range(256)) + b"\n0\n9\n", True),
            ("NUL bytes only", b"\0" * 1000, False),
            ("signs alone", b"-\n+\n-+\n0\n9\n", True),
            ("nothing", b"", False),
            ("empty lines only", b"\n" * 1000, False),
            ("end of input at the end prompt", b"5\n", False),
        ]
        for name, typed, gives_number in cases:
            with self.subTest(name):
                result = run_piped(self.folder, typed)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(bool(NUMBER_THEN_QUESTION.search(result.stdout)), gives_number)
                self.assertIsNotNone(WELL_FORMED.match(self.folder.history()))


if __name__ == "__main__":
    unittest.main()
