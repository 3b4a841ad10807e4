"""End-to-end sessions of the Windows .exe under Wine, on a pseudo-terminal
that Wine's console turns into a Windows console showing code page 932."""

import os
import re
import subprocess
import time
import unittest

from terminal import (CONTINUE, END_PROMPT, FAILURE, FIRST_HISTORY, RANGE_QUESTION, REPEAT_QUESTION,
                      START_PROMPT, Folder, Terminal, on_terminal, screen_text, signal_name, utf8)

PROGRAM = os.environ.get("RAND_VAL_PROGRAM", "")
WINE = os.environ.get("RAND_VAL_WINE", "wine")
QUESTION_SHOWN = re.escape(utf8(REPEAT_QUESTION)[-3:])  # 】 as the console shows it


def wine_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    # A Japanese locale gives Wine's console the code page 932.
    env.update(LANG="ja_JP.UTF-8", LC_ALL="ja_JP.UTF-8", TERM="xterm")
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


class WindowsConsole(unittest.TestCase):
    def setUp(self):
        self.assertTrue(PROGRAM.endswith(".exe") and os.path.exists(PROGRAM), "RAND_VAL_PROGRAM names no .exe")
        self.folder = Folder()
        self.addCleanup(self.folder.remove)

    def start(self, **kwargs):
        term = Terminal(self.folder, env=wine_env(), argv=[WINE, PROGRAM], **kwargs)
        self.addCleanup(term.close)
        # Keys typed before Wine's console has taken the terminal over would
        # still be cooked by it.
        term.wait_until_raw(timeout=60)
        return term

    def type_bounds(self, term):
        term.wait_for(re.escape(START_PROMPT.rstrip()), timeout=60)
        term.type(b"0\r")
        term.wait_for(re.escape(END_PROMPT.rstrip()))
        term.type(b"9\r")

    def test_a_session_on_the_console(self):
        term = self.start()
        self.type_bounds(term)
        term.wait_for(QUESTION_SHOWN)
        term.type(b"\r")
        term.wait_for(QUESTION_SHOWN + b".*" + QUESTION_SHOWN)
        term.type(b"n")
        self.assertEqual(term.finish(), 0)
        numbers = re.findall(r"^(\d)$", screen_text(term.output), re.M)
        self.assertEqual(len(numbers), 2, screen_text(term.output))
        first, second = (int(n) for n in numbers)
        shown = (utf8(RANGE_QUESTION) + START_PROMPT + b"0\n" + END_PROMPT + b"9\n" +
                 b"\n\n%d\n\n" % first + utf8(REPEAT_QUESTION) + b"\n\n%d\n\n" % second +
                 utf8(REPEAT_QUESTION))
        self.assertEqual(screen_text(term.output), screen_text(on_terminal(shown)))
        # Exactly "%d %d %d %d": no line break, no carriage return.
        history = self.folder.history()
        self.assertRegex(history, rb"\A-?\d+ -?\d+ -?\d+ [345]\Z")
        self.assertIn(second, [int(v) for v in history.split(b" ")[:3]])
        self.assertEqual(term.settings_now(), term.settings_before)

    def test_exact_shift_jis_bytes_and_keys_that_end(self):
        # Wine's console delivers these as Windows does (Escape alone and the
        # function keys it does not pass on).
        keys = {"Space": b" ", "Y": b"Y", "Ctrl+C": b"\x03", "up arrow": b"\x1b[A", "Page Down": b"\x1b[6~",
                "Delete": b"\x1b[3~"}
        for name, key in keys.items():
            with self.subTest(key=name):
                term = self.start(stdout_to_pipe=True)
                # The echo of the typed bounds is on the console; the texts are in the pipe.
                term.wait_for_piped(START_PROMPT, timeout=60)
                term.type(b"0\r")
                term.wait_for_piped(END_PROMPT)
                term.type(b"9\r")
                term.wait_for_piped(REPEAT_QUESTION)
                term.type(key)
                code = term.finish()
                self.assertEqual(code, 0, signal_name(code))
                output = term.piped_output()
                number = re.search(rb"\r\n\r\n(\d)\r\n\r\n", output)
                self.assertIsNotNone(number, output)
                expected = (RANGE_QUESTION.replace(b"\n", b"\r\n") + START_PROMPT + END_PROMPT +
                            b"\r\n\r\n" + number.group(1) + b"\r\n\r\n" + REPEAT_QUESTION)
                self.assertEqual(output, expected)

    def test_no_history_file_reports_and_waits_for_enter(self):
        os.remove(self.folder.history_path)
        term = self.start()
        self.type_bounds(term)
        failure_shown = screen_text(on_terminal(utf8(FAILURE) + utf8(CONTINUE)))
        deadline = time.monotonic() + 30
        while failure_shown not in screen_text(term.output):
            self.assertLess(time.monotonic(), deadline, screen_text(term.output))
            term._read_some(0.2)
        time.sleep(0.5)
        self.assertIsNone(term.process.poll(), "ended without waiting")
        term.type(b"\r")
        self.assertEqual(term.finish(), 0)
        self.assertIsNone(self.folder.history())


    def test_output_that_cannot_be_written_ends_with_status_1(self):
        # Under Wine a closed standard output is a handle whose writes fail
        # (ERROR_INVALID_HANDLE), /dev/full fails them with ERROR_DISK_FULL
        # and a broken pipe with ERROR_NO_DATA: Wine ignores SIGPIPE.
        def broken_pipe():
            read_end, write_end = os.pipe()
            os.close(read_end)
            return write_end

        cases = [("closed", None), ("/dev/full", lambda: os.open("/dev/full", os.O_WRONLY)),
                 ("broken pipe", broken_pipe)]
        for name, open_stdout in cases:
            with self.subTest(name):
                folder = Folder()
                self.addCleanup(folder.remove)
                stdout = open_stdout() if open_stdout else None
                # Lines enough for three numbers, should the program go on.
                result = subprocess.run([WINE, PROGRAM], input=b"0\n9\n\n\nq\n", cwd=folder.path, env=wine_env(),
                                        stdout=stdout, stderr=subprocess.DEVNULL, timeout=120,
                                        preexec_fn=(lambda: os.close(1)) if stdout is None else None)
                if stdout is not None:
                    os.close(stdout)
                self.assertEqual(result.returncode, 1, signal_name(result.returncode))
                self.assertEqual(folder.history(), FIRST_HISTORY)


if __name__ == "__main__":
    unittest.main()
