"""End-to-end sessions of the Windows .exe under Wine, on a pseudo-terminal
that Wine's console turns into a Windows console: on code page 932 as on a
Japanese Windows, 437 as on an English one, and 65001 (UTF-8)."""

import fcntl
import os
import re
import signal
import subprocess
import threading
import time
import unittest

from support import (END_PROMPT, FAILED, FIRST_HISTORY, LINE_END_CASES, PROGRAM, RANGE_QUESTION, RECORD_LOCK_BYTE,
                     REPEAT_QUESTION, START_PROMPT, VERSION, WINDOWS_NUMBER_SHOWN, WINE, Folder, assert_in_ring,
                     broken_pipe, crlf, require_program, run_piped, signal_name, start_piped, utf8, wine_argv,
                     wine_env)
from terminal import Terminal, screen_text

QUESTION_SHOWN = re.escape(utf8(REPEAT_QUESTION)[-3:])  # 】 as the console shows it

# Wine's console takes its code page from the locale; 65001 is set the way a
# user sets it, by chcp in the cmd that then starts the program. The
# terminal's side is UTF-8 in each case.
CODE_PAGES = {932: ("ja_JP.UTF-8", None), 437: ("C.UTF-8", None), 65001: ("C.UTF-8", "chcp 65001 >nul")}


def console_env(code_page=932):
    env = wine_env(CODE_PAGES[code_page][0])
    # cmd finds the program through the PATH: a path of the build machine,
    # spaces and all, needs no quoting in a command line then.
    env["WINEPATH"] = "Z:" + os.path.dirname(os.path.abspath(PROGRAM)).replace("/", "\\")
    return env


def console_argv(code_page, commands=None):
    """Runs the program, or the cmd commands given ("%s" for the program),
    on a console of the code page."""
    set_code_page = CODE_PAGES[code_page][1]
    if commands is None:
        if set_code_page is None:
            return wine_argv()
        commands = "%s"
    line = commands.replace("%s", os.path.basename(PROGRAM))
    return [WINE, "cmd", "/c", f"{set_code_page} & {line}" if set_code_page else line]


def screen_lines(output):
    return [line.strip() for line in screen_text(output).splitlines()]


def code_pages_shown(screen):
    """The code pages that chcp showed, in English or Japanese."""
    return [int(n) for n in re.findall(r"(?:code page|コード ページ): (\d+)", screen)]


class WindowsConsole(unittest.TestCase):
    def setUp(self):
        require_program(self, windows=True)
        self.folder = Folder.for_test(self)

    def start(self, code_page=932, commands=None, argv_override=None, **kwargs):
        argv = argv_override or console_argv(code_page, commands)
        term = Terminal.for_test(self, self.folder, env=console_env(code_page), argv=argv, **kwargs)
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
        for code_page in CODE_PAGES:
            with self.subTest(code_page=code_page):
                self.folder = Folder.for_test(self)
                # chcp first shows which code page the program meets.
                term = self.start(code_page, "chcp & %s")
                self.type_bounds(term)
                term.wait_for(QUESTION_SHOWN)
                term.type(b"\r")
                term.wait_for(QUESTION_SHOWN + b".*" + QUESTION_SHOWN)
                term.type(b"n")
                self.assertEqual(term.finish(), 0)
                code_page_line, _, screen = screen_text(term.output).partition("\n")
                self.assertEqual(code_pages_shown(code_page_line), [code_page], code_page_line)
                numbers = re.findall(r"^(\d)$", screen, re.M)
                self.assertEqual(len(numbers), 2, screen)
                first, second = (int(n) for n in numbers)
                shown = (utf8(RANGE_QUESTION) + START_PROMPT + b"0\n" + END_PROMPT + b"9\n" +
                         b"\n\n%d\n\n" % first + utf8(REPEAT_QUESTION) + b"\n\n%d\n\n" % second +
                         utf8(REPEAT_QUESTION))
                self.assertEqual(screen, screen_text(crlf(shown)))
                # Exactly "%d %d %d %d": no line break, no carriage return.
                self.assertIn(assert_in_ring(self, second, self.folder.history())[3], (3, 4, 5))
                self.assertEqual(term.settings_now(), term.settings_before)

    def test_a_killed_program_leaves_the_code_pages_as_they_were(self):
        # chcp shows the console's input code page; cmd writes an echo to a
        # file in the console's output code page.
        probe = "あ【】"
        for code_page, codec in ((437, "cp437"), (65001, "utf-8")):
            with self.subTest(code_page=code_page):
                self.folder = Folder.for_test(self)
                term = self.start(code_page, f"chcp & echo {probe}>before.txt & %s & chcp & echo {probe}>after.txt")
                self.type_bounds(term)
                term.wait_for(QUESTION_SHOWN)
                os.kill(self.program_pid(term), signal.SIGKILL)
                term.finish(timeout=60)
                screen = screen_text(term.output)
                self.assertEqual(code_pages_shown(screen), [code_page, code_page], screen)
                # cmd keeps the space before a following "&".
                with open(os.path.join(self.folder.path, "before.txt"), "rb") as f:
                    before = f.read().rstrip()
                with open(os.path.join(self.folder.path, "after.txt"), "rb") as f:
                    after = f.read().rstrip()
                self.assertEqual(before, probe.encode(codec, errors="replace"))
                self.assertEqual(after, before)

    def program_pid(self, term):
        """Unix process id of the .exe that cmd started on the terminal."""
        name = os.path.basename(PROGRAM).encode()
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    command = f.read().split(b"\0")[0]
                if os.getsid(int(entry)) == term.process.pid and re.split(rb"[\\/]", command)[-1] == name:
                    return int(entry)
            except OSError:  # ended meanwhile
                continue
        self.fail(f"no {name!r} in the terminal's session")

    def test_exact_shift_jis_bytes_and_keys_that_end(self):
        # Wine's console delivers these as Windows does (Escape alone and the
        # function keys it does not pass on). Ctrl+C it turns into a signal to
        # the terminal's process group whatever the program asks, so no
        # session here can show Ctrl+C read as a key. A file or pipe gets the
        # same Shift_JIS bytes whatever the console's code page.
        keys = {"Space": b" ", "Y": b"Y", "up arrow": b"\x1b[A", "Page Down": b"\x1b[6~", "Delete": b"\x1b[3~"}
        cases = [(932, name, key) for name, key in keys.items()] + [(437, "Space", b" "), (65001, "Space", b" ")]
        for code_page, name, key in cases:
            with self.subTest(code_page=code_page, key=name):
                term = self.start(code_page, stdout_to_pipe=True)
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
                number = WINDOWS_NUMBER_SHOWN.search(output)
                self.assertIsNotNone(number, output)
                self.assertIn(int(number.group(1)), range(10))
                expected = crlf(RANGE_QUESTION + START_PROMPT + END_PROMPT + b"\n\n%d\n\n" % int(number.group(1)) +
                                REPEAT_QUESTION)
                self.assertEqual(output, expected)

    def test_input_after_the_ending_key_never_reaches_cmd(self):
        # An interactive cmd, as a user has it: the key that ends the program
        # is pasted together with a command, which must not run once cmd
        # reads the console again.
        term = self.start(932, commands=None, argv_override=[WINE, "cmd"])
        term.wait_for(rb">(\x1b\[\?25h)?$", timeout=60)
        term.type(os.path.basename(PROGRAM).encode() + b"\r")
        self.type_bounds(term)
        term.wait_for(QUESTION_SHOWN)
        term.type(b"q\recho LEAKED\r")
        time.sleep(3)
        term.type(b"echo DONE\r")
        term.wait_until(lambda output: "DONE" in screen_lines(output), timeout=60)
        term.type(b"exit\r")
        self.assertEqual(term.finish(timeout=60), 0)
        self.assertNotIn("LEAKED", screen_lines(term.output), screen_text(term.output))

    def test_a_command_typed_once_the_discard_is_over_reaches_cmd(self):
        # The ending key and another after it: that one is dropped, a tenth
        # of a second of quiet ends the discard, and a command typed half a
        # second later is cmd's.
        term = self.start(932, commands=None, argv_override=[WINE, "cmd"])
        term.wait_for(rb">(\x1b\[\?25h)?$", timeout=60)
        term.type(os.path.basename(PROGRAM).encode() + b"\r")
        self.type_bounds(term)
        term.wait_for(QUESTION_SHOWN)
        term.type(b"qx")
        time.sleep(0.6)
        term.type(b"echo REACHED\r")
        term.wait_until(lambda output: "REACHED" in screen_lines(output), timeout=15)
        term.type(b"exit\r")
        self.assertEqual(term.finish(timeout=60), 0)

    def test_a_paste_that_outlasts_the_discard_never_reaches_cmd(self):
        # The ending key and a paste, typed while the request waits for the
        # lock: more than a second of dropping a key at a time gets through,
        # and what is left after that second is thrown away at once.
        with open(self.folder.history_path, "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX, 1, RECORD_LOCK_BYTE)
            term = self.start(932, commands=None, argv_override=[WINE, "cmd"])
            term.wait_for(rb">(\x1b\[\?25h)?$", timeout=60)
            term.type(os.path.basename(PROGRAM).encode() + b"\r")
            self.type_bounds(term)
            term.wait_until(lambda output: "end   : 9" in screen_lines(output), timeout=30)
            term.type(b"q" + b"echo PASTED\r" * 300)
            time.sleep(0.5)
        # cmd's prompt again: the program has ended.
        term.wait_for(QUESTION_SHOWN + rb".*>(\x1b\[\?25h)?$", timeout=30)
        term.type(b"echo DONE\r")
        term.wait_until(lambda output: "DONE" in screen_lines(output), timeout=60)
        term.type(b"exit\r")
        self.assertEqual(term.finish(timeout=60), 0)
        self.assertEqual(screen_lines(term.output).count("PASTED"), 0)

    def test_a_paste_after_a_failure_never_reaches_cmd(self):
        # 0..0 gives its number once; Enter asks again, which fails, and the
        # next Enter answers the report. The command after it is thrown away.
        term = self.start(932, commands=None, argv_override=[WINE, "cmd"])
        term.wait_for(rb">(\x1b\[\?25h)?$", timeout=60)
        term.type(os.path.basename(PROGRAM).encode() + b"\r")
        term.wait_for(re.escape(START_PROMPT.rstrip()), timeout=60)
        term.type(b"0\r0\r\r\recho LEAKED\r")
        term.wait_until(lambda output: any(line.endswith("ENTER を押してください") for line in screen_lines(output)),
                        timeout=60)
        time.sleep(3)
        term.type(b"echo DONE\r")
        term.wait_until(lambda output: "DONE" in screen_lines(output), timeout=60)
        term.type(b"exit\r")
        self.assertEqual(term.finish(timeout=60), 0)
        self.assertNotIn("LEAKED", screen_lines(term.output), screen_text(term.output))

    def test_a_long_paste_after_the_ending_key_ends_within_its_deadline(self):
        # Each waiting key is dropped one at a time for at most a second,
        # then the console's input is thrown away at once.
        term = self.start(932)
        self.type_bounds(term)
        term.wait_for(QUESTION_SHOWN)
        paste = b"q" + b"echo PASTED\r" * 3000
        began = time.monotonic()
        writer = threading.Thread(target=term.type, args=(paste,))
        writer.start()
        self.assertEqual(term.finish(timeout=120), 0)
        self.assertLess(time.monotonic() - began, 10)
        writer.join()

    def test_a_key_typed_while_a_number_is_made_is_unseen_and_answers_the_question(self):
        # The history file locked as a copy of either build locks it: the
        # request waits while the key is typed.
        with open(self.folder.history_path, "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX, 1, RECORD_LOCK_BYTE)
            term = self.start(932)
            self.type_bounds(term)
            term.wait_until(lambda output: "end   : 9" in screen_lines(output), timeout=30)
            term.type(b"x")
            time.sleep(0.5)
            self.assertIsNone(term.process.poll(), "ended while the request waited")
        self.assertEqual(term.finish(timeout=60), 0)
        lines = screen_lines(term.output)
        self.assertEqual(len([line for line in lines if re.fullmatch(r"\d", line)]), 1, screen_text(term.output))
        self.assertNotIn("x", "".join(lines[lines.index("end   : 9") + 1:]))

    def test_ctrl_j_is_enter(self):
        term = self.start(932)
        self.type_bounds(term)
        term.wait_for(QUESTION_SHOWN)
        term.type(b"\n")
        term.wait_for(QUESTION_SHOWN + b".*" + QUESTION_SHOWN)
        term.type(b"q")
        self.assertEqual(term.finish(), 0)

    def test_no_history_file_reports_and_waits_for_enter(self):
        for code_page in CODE_PAGES:
            with self.subTest(code_page=code_page):
                self.folder = Folder.for_test(self, None)
                term = self.start(code_page)
                self.type_bounds(term)
                failure_shown = screen_text(crlf(FAILED))
                term.wait_until(lambda output: failure_shown in screen_text(output), timeout=30)
                time.sleep(0.5)
                self.assertIsNone(term.process.poll(), "ended without waiting")
                term.type(b"\r")
                self.assertEqual(term.finish(), 1)
                self.assertIsNone(self.folder.history())

    def test_piped_line_ends_read_as_on_every_platform(self):
        # All copies at once: each start of Wine takes a while.
        runs = []
        for typed, start_prompts, end_prompts, count in LINE_END_CASES:
            folder = Folder.for_test(self)
            runs.append((typed, start_prompts, end_prompts, count,
                         start_piped(folder.path, typed, argv=wine_argv(), env=console_env())))
        for typed, start_prompts, end_prompts, count, process in runs:
            with self.subTest(typed=typed):
                output = process.stdout.read()
                process.stdout.close()
                self.assertEqual(process.wait(timeout=120), 0)
                self.assertEqual(len(WINDOWS_NUMBER_SHOWN.findall(output)), count, output)
                pattern = (re.escape(crlf(RANGE_QUESTION) + START_PROMPT * start_prompts + END_PROMPT * end_prompts) +
                           (rb"\r\n\r\n\d+\r\n\r\n" + re.escape(REPEAT_QUESTION)) * count + (b"" if count else b"\r\n") +
                           rb"\Z")
                self.assertRegex(output, pattern)

    def test_help_version_and_a_wrong_argument_in_the_users_language(self):
        # Wine takes the user's interface language from the locale. The
        # texts reach a pipe in code page 932 with CR LF line ends.
        # locale, argument, exit status, standard output starts with, standard error holds
        cases = [("C.UTF-8", "--help", 0, "Usage: rand_val\r\n", ""),
                 ("C.UTF-8", "--version", 0, f"rand_val {VERSION}\r\n", ""),
                 ("C.UTF-8", "foo", 2, "", "START 'foo' is not a whole number"),
                 ("ja_JP.UTF-8", "--help", 0, "使い方: rand_val\r\n        rand_val [-n COUNT] [--] START END\r\n", ""),
                 ("ja_JP.UTF-8", "/?", 0, "使い方: rand_val\r\n", ""),
                 ("ja_JP.UTF-8", "--version", 0, f"rand_val バージョン {VERSION}\r\n", ""),
                 ("ja_JP.UTF-8", "foo", 2, "",
                  "rand_val: START の「foo」が -2147483648 から 2147483647 までの整数ではありません"
                  "（使い方は rand_val --help で表示できます）\r\n")]
        runs = [start_piped(self.folder.path, b"", argv=wine_argv(argument), env=wine_env(lang), stderr=subprocess.PIPE)
                for lang, argument, _, _, _ in cases]
        for (lang, argument, status, output, error), process in zip(cases, runs):
            with self.subTest(lang=lang, argument=argument):
                with process.stdout, process.stderr:
                    stdout, stderr = process.stdout.read(), process.stderr.read()
                self.assertEqual(process.wait(timeout=120), status)
                self.assertTrue(stdout.startswith(output.encode("cp932")), stdout)
                self.assertEqual(stdout == b"", not output)
                self.assertIn(error.encode("cp932"), stderr)
                self.assertEqual(self.folder.history(), FIRST_HISTORY)

    def test_a_wrong_argument_shows_as_typed_whatever_the_code_pages(self):
        # The arguments come as UTF-16, so neither the ANSI code page (1252
        # under C.UTF-8, 932 under ja_JP.UTF-8) nor the console's plays a
        # part: a full-width digit is no digit, and shows as typed. A pipe
        # gets code page 932, which has no place for U+1F600: its bytes show
        # escaped there.
        cases = [("C.UTF-8", "６", "'６'"), ("ja_JP.UTF-8", "６", "「６」"), ("C.UTF-8", "あ", "'あ'"),
                 ("C.UTF-8", "\U0001f600", "'\\xf0\\x9f\\x98\\x80'"), ("C.UTF-8", "a\x1bb", "'a\\x1bb'")]
        runs = [start_piped(self.folder.path, b"", argv=wine_argv("1", typed), env=wine_env(lang),
                            stderr=subprocess.PIPE) for lang, typed, _ in cases]
        for (lang, typed, shown), process in zip(cases, runs):
            with self.subTest(lang=lang, typed=typed):
                with process.stdout, process.stderr:
                    stdout, stderr = process.stdout.read(), process.stderr.read()
                self.assertEqual((process.wait(timeout=120), stdout), (2, b""))
                self.assertIn(shown.encode("cp932"), stderr)
        # On a console of each code page the characters show as typed.
        for code_page in CODE_PAGES:
            with self.subTest(code_page=code_page):
                term = Terminal.for_test(self, self.folder, env=console_env(code_page),
                                         argv=console_argv(code_page, "%s あ ６"))
                self.assertEqual(term.finish(timeout=120), 2)
                self.assertIn("あ", screen_text(term.output))

    def test_output_that_cannot_be_written_ends_with_status_1(self):
        # Under Wine a closed standard output is a handle whose writes fail
        # (ERROR_INVALID_HANDLE), /dev/full fails them with ERROR_DISK_FULL
        # and a broken pipe with ERROR_NO_DATA: Wine ignores SIGPIPE.
        cases = [("closed", None), ("/dev/full", lambda: os.open("/dev/full", os.O_WRONLY)),
                 ("broken pipe", broken_pipe)]
        for name, open_stdout in cases:
            with self.subTest(name):
                folder = Folder.for_test(self)
                stdout = open_stdout() if open_stdout else None
                # Lines enough for three numbers, should the program go on.
                result = run_piped(folder.path, b"0\n9\n\n\nq\n", argv=wine_argv(), env=console_env(), timeout=120,
                                   stdout=stdout, stderr=subprocess.DEVNULL,
                                   preexec_fn=(lambda: os.close(1)) if stdout is None else None)
                if stdout is not None:
                    os.close(stdout)
                self.assertEqual(result.returncode, 1, signal_name(result.returncode))
                self.assertEqual(folder.history(), FIRST_HISTORY)


if __name__ == "__main__":
    unittest.main()
