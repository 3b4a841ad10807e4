"""End-to-end sessions of the built program on a pseudo-terminal."""

import fcntl
import os
import re
import resource
import signal
import subprocess
import termios
import time
import unittest

from support import (END_PROMPT, FAILED, FAULT_SHIM, FIRST_HISTORY, LINE_END_CASES, NUMBER_SHOWN, RANGE_QUESTION,
                     REPEAT_QUESTION, START_PROMPT, Folder, assert_in_ring, crlf, fault_env, program_env,
                     require_program, run_piped, signal_name, utf8)
from terminal import Terminal

NUMBER = rb"\r\n\r\n(-?\d+)\r\n\r\n"

# Every signal whose default action ends the process (SIGKILL aside), the
# real-time ones by their first, second and last number.
ENDING_SIGNALS = [getattr(signal, name) for name in (
    "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1", "SIGSEGV",
    "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF",
    "SIGIO", "SIGPWR", "SIGSYS") if hasattr(signal, name)]
ENDING_SIGNALS += [signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX]


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def make_input_nonblocking():
    """Leaves the terminal's descriptor non-blocking, as a program before may have."""
    fcntl.fcntl(0, fcntl.F_SETFL, fcntl.fcntl(0, fcntl.F_GETFL) | os.O_NONBLOCK)


def locale_available(*names):
    result = subprocess.run(["locale", "-a"], capture_output=True, text=True)
    return any(name.lower() in names for name in result.stdout.split())


class TerminalTestCase(unittest.TestCase):
    def setUp(self):
        require_program(self)
        self.folder = Folder.for_test(self)

    def start(self, **kwargs):
        return Terminal.for_test(self, self.folder, **kwargs)

    def at_question(self, term, nth=1):
        """Waits for the nth number and the question after it, then for the
        raw key read; returns the number."""
        question = re.escape(utf8(REPEAT_QUESTION))
        match = term.wait_for((b"(?:.*?" + question + b")") * (nth - 1) + NUMBER + question + b"$")
        term.wait_until_raw()
        return int(match.group(1))

    def assert_terminal_as_found(self, term):
        self.assertEqual(term.settings_now(), term.settings_before)
        self.assertEqual(term.leftover_input(), b"")

    def answer_range(self, term, typed=b"0\r9\r"):
        term.wait_for(re.escape(START_PROMPT) + b"$")
        term.type(typed)

    def answer_each_prompt(self, term, start=b"0\r", end=b"9\r"):
        """Types each bound after its prompt, so that the echo follows the prompt."""
        term.wait_for(re.escape(START_PROMPT) + b"$")
        term.type(start)
        term.wait_for(re.escape(END_PROMPT) + b"$")
        term.type(end)


class Session(TerminalTestCase):
    def test_exact_bytes_of_a_session_and_the_history_file(self):
        term = self.start()
        self.answer_each_prompt(term)
        first = self.at_question(term)
        term.type(b"\r")
        second = self.at_question(term, 2)
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        # Echoed bounds, no echo of the keys, and nothing after the last question.
        expected = crlf(utf8(RANGE_QUESTION) + START_PROMPT + b"0\n" + END_PROMPT + b"9\n" +
                        b"\n\n%d\n\n" % first + utf8(REPEAT_QUESTION) +
                        b"\n\n%d\n\n" % second + utf8(REPEAT_QUESTION))
        self.assertEqual(term.output, expected)
        self.assertTrue(0 <= first <= 9 and 0 <= second <= 9)
        # The second number is in the ring; a repeat drawn before it may have
        # moved the index on and replaced older slots.
        self.assertIn(assert_in_ring(self, second, self.folder.history())[3], (3, 4, 5))
        self.assert_terminal_as_found(term)

    def test_history_carries_over_to_the_next_run(self):
        self.folder = Folder.for_test(self, b"0 1 2 2")
        term = self.start()
        self.answer_range(term, b"0\r2\r")
        # 0, 1 and 2 are all in the ring, so the only way out is a repeat
        # that replaces an old value; whatever comes out, the ring holds it.
        number = self.at_question(term)
        term.type(b"n")
        self.assertEqual(term.finish(), 0)
        assert_in_ring(self, number, self.folder.history())

    def test_both_bounds_on_one_line(self):
        term = self.start()
        self.answer_range(term, b"1 10\r")
        number = self.at_question(term)
        self.assertTrue(1 <= number <= 10)
        self.assertIn(crlf(START_PROMPT + b"1 10\n" + END_PROMPT + b"\n\n"), term.output)
        term.type(b"x")
        self.assertEqual(term.finish(), 0)

    def test_empty_lines_and_bad_bounds(self):
        term = self.start()
        self.answer_range(term, b"\r\r  \rabc\r")
        term.wait_for(re.escape(crlf(b"abc\n") + START_PROMPT) + b"$")
        term.type(b"4294967296\r")
        term.wait_for(re.escape(crlf(b"4294967296\n") + START_PROMPT) + b"$")
        term.type(b"-3\r+3\r")
        number = self.at_question(term)
        self.assertTrue(-3 <= number <= 3)
        # One prompt for the empty lines, one more for each bad line.
        self.assertEqual(term.output.count(START_PROMPT), 3)
        self.assertEqual(term.output.count(END_PROMPT), 1)
        term.type(b" ")
        self.assertEqual(term.finish(), 0)

    def test_enter_typed_ahead_counts(self):
        term = self.start()
        term.wait_for(re.escape(START_PROMPT) + b"$")
        term.type(b"0\r9\r\r")
        term.wait_for(NUMBER + re.escape(utf8(REPEAT_QUESTION)) + NUMBER + re.escape(utf8(REPEAT_QUESTION)))
        term.wait_until_raw()
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.output.count(utf8(REPEAT_QUESTION)), 2)

    def test_end_of_input_at_either_prompt(self):
        for typed in (b"\x04", b"5\r\x04"):
            with self.subTest(typed=typed):
                term = self.start()
                self.answer_range(term, typed)
                self.assertEqual(term.finish(), 0)
                self.assertTrue(term.output.endswith(b"\r\n"))
                self.assertNotIn(b"\r\n\r\n", term.output[-6:])
                self.assertEqual(self.folder.history(), FIRST_HISTORY)
                self.assert_terminal_as_found(term)


class Keys(TerminalTestCase):
    KEYS = {
        "space": b" ", "Y": b"Y", "Escape": b"\x1b", "Ctrl+C": b"\x03", "Ctrl+Z": b"\x1a",
        "Ctrl+\\": b"\x1c", "Ctrl+D": b"\x04", "up arrow": b"\x1b[A", "F1": b"\x1bOP", "F5": b"\x1b[15~",
        "Page Down": b"\x1b[6~", "a kana": "あ".encode("utf-8"),
    }

    def test_every_other_key_ends_at_once_and_is_consumed_whole(self):
        for name, key in self.KEYS.items():
            with self.subTest(key=name):
                term = self.start()
                self.answer_range(term)
                self.at_question(term)
                before = term.output
                term.type(key)
                code = term.finish()
                self.assertEqual(code, 0, signal_name(code))
                self.assertEqual(term.output, before, "output after the key")
                self.assert_terminal_as_found(term)

    def test_signals_during_the_key_read_restore_the_terminal(self):
        for number in ENDING_SIGNALS:
            with self.subTest(signal=signal_name(-number)):
                term = self.start(child_setup=no_core_files)
                self.answer_range(term)
                self.at_question(term)
                self.assertNotEqual(term.settings_now(), term.settings_before)
                os.kill(term.pid, number)
                code = term.finish()
                self.assertEqual(code, -number, signal_name(code))
                self.assertEqual(term.settings_now(), term.settings_before)

    @unittest.skipUnless(FAULT_SHIM, "RAND_VAL_FAULT_SHIM names no fault shim")
    def test_a_restore_the_terminal_refuses_is_tried_again_on_the_way_out(self):
        # The first setting makes the terminal raw; the second, its restore
        # after the ending key, fails once.
        term = self.start(env=fault_env("tcsetattr=pass,EIO"))
        self.answer_range(term)
        self.at_question(term)
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        self.assert_terminal_as_found(term)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        for number in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT, signal.SIGUSR1):
            with self.subTest(signal=signal_name(-number)):
                term = self.start(child_setup=lambda number=number: signal.signal(number, signal.SIG_IGN))
                self.answer_range(term)
                self.at_question(term)
                os.kill(term.pid, number)
                self.assertTrue(term.still_running_after(0.5), signal_name(term.process.returncode or 0))
                self.assertTrue(term.is_raw())
                term.type(b"q")
                self.assertEqual(term.finish(), 0)
                self.assert_terminal_as_found(term)

    def test_ctrl_j_is_enter(self):
        term = self.start()
        self.answer_range(term)
        self.at_question(term)
        term.type(b"\n")
        self.at_question(term, 2)
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.output.count(utf8(REPEAT_QUESTION)), 2)
        self.assert_terminal_as_found(term)

    def test_a_paste_at_the_question_is_discarded_whole(self):
        lines = b"echo PASTED\r" * 400
        # The paste's first byte is the key; an Enter there gives one more
        # number. As much as the terminal's queue holds is thrown away
        # within a second or so.
        for first, questions in ((b"y", 1), (b"\ry", 2)):
            with self.subTest(first=first):
                term = self.start()
                self.answer_range(term)
                self.at_question(term)
                began = time.monotonic()
                term.type((first + lines)[:4000])
                self.assertEqual(term.finish(), 0)
                self.assertLess(time.monotonic() - began, 3.0)
                self.assertEqual(term.output.count(utf8(REPEAT_QUESTION)), questions)
                self.assertNotIn(b"PASTED", term.output)
                self.assert_terminal_as_found(term)

    def test_the_rest_of_a_paste_in_pieces_never_reaches_the_shell(self):
        # The ending key, then the rest of a paste as a terminal may pass it
        # on: in pieces a few hundredths of a second apart, each within a
        # tenth of a second of the one before.
        term = self.start()
        self.answer_range(term)
        self.at_question(term)
        term.type(b"q")
        for piece in (b"echo", b" LEA", b"KED", b"\r"):
            time.sleep(0.03)
            term.type(piece)
        self.assertEqual(term.finish(), 0)
        self.assert_terminal_as_found(term)


class TypedDuringARequest(TerminalTestCase):
    """From the first request on, the terminal gives keys without echo and
    without signals: what is typed while a number is being made is never
    shown and is read at the question."""

    def test_keys_typed_while_a_number_is_made(self):
        # what is typed while the request waits for the lock, what follows
        # at the question, the questions shown
        cases = [("a letter", b"x", b"", 1), ("Ctrl+C", b"\x03", b"", 1), ("Ctrl+Z", b"\x1a", b"", 1),
                 ("Ctrl+\\", b"\x1c", b"", 1), ("Enter", b"\r", b"q", 2)]
        for name, typed, then, questions in cases:
            with self.subTest(key=name):
                folder = Folder.for_test(self)
                # The history file locked: the first request waits for it.
                with open(folder.history_path, "rb") as held:
                    fcntl.flock(held, fcntl.LOCK_EX)
                    term = Terminal.for_test(self, folder, job_control=True)
                    self.answer_each_prompt(term)
                    term.wait_until_raw()
                    term.type(typed)
                    time.sleep(0.3)
                    self.assertIsNone(term.process.poll(), "ended while the request waited")
                term.wait_for((NUMBER + re.escape(utf8(REPEAT_QUESTION))) * questions + b"$")
                if then:
                    term.wait_until_raw()
                    term.type(then)
                code = term.finish()
                self.assertEqual(code, 0, signal_name(code))
                numbers = re.findall(NUMBER, term.output)
                shown = b"".join(b"\n\n%s\n\n" % number + utf8(REPEAT_QUESTION) for number in numbers)
                self.assertEqual(term.output, crlf(utf8(RANGE_QUESTION) + START_PROMPT + b"0\n" + END_PROMPT + b"9\n" +
                                                   shown))
                self.assertEqual(len(numbers), questions)
                self.assert_terminal_as_found(term)


class StopAndContinue(TerminalTestCase):
    def test_a_stop_restores_the_terminal_and_a_continue_makes_it_raw_again(self):
        changed = [list(part) if isinstance(part, list) else part for part in self.new_terminal_settings()]
        changed[6][termios.VERASE] = b"\x08"
        # signal, what a shell puts on the terminal while the program is
        # stopped (None: nothing, the terminal stays raw)
        cases = [(signal.SIGTSTP, "as found"), (signal.SIGSTOP, "changed"), (signal.SIGSTOP, None)]
        for number, shell_sets in cases:
            with self.subTest(signal=signal_name(-number), shell_sets=shell_sets):
                term = self.start(job_control=True)
                self.answer_range(term)
                self.at_question(term)
                os.kill(term.pid, number)
                term.wait_until_stopped()
                if number == signal.SIGTSTP:
                    self.assertEqual(term.settings_now(), term.settings_before, "raw while stopped")
                expected = term.settings_before
                if shell_sets == "changed":
                    expected = changed
                if shell_sets:
                    termios.tcsetattr(term.slave, termios.TCSANOW, expected)
                os.kill(term.pid, signal.SIGCONT)
                term.wait_until_raw()
                term.type(b"q")
                self.assertEqual(term.finish(), 0)
                self.assertEqual(term.settings_now(), expected)
                self.assertEqual(term.leftover_input(), b"")

    def test_ctrl_z_at_a_prompt_suspends_the_program_and_fg_asks_again(self):
        # In line mode the terminal makes Ctrl+Z a stop (and drops the line
        # typed so far); at the question it is a key. Continued, the program
        # writes its prompt again.
        term = self.start(job_control=True)
        for prompt, typed in ((START_PROMPT, b"0\r"), (END_PROMPT, b"9\r")):
            term.wait_for(re.escape(prompt) + b"$")
            term.type(b"\x1a")
            term.wait_until_stopped()
            os.kill(term.pid, signal.SIGCONT)
            term.wait_until(lambda output, prompt=prompt: output.count(prompt) == 2 and output.endswith(prompt))
            term.type(typed)
        self.at_question(term)
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.settings_now(), term.settings_before)

    def new_terminal_settings(self):
        master, slave = os.openpty()
        try:
            return termios.tcgetattr(slave)
        finally:
            os.close(master)
            os.close(slave)


class NonBlockingTerminal(TerminalTestCase):
    def test_bounds_and_keys_are_waited_for(self):
        term = self.start(child_setup=make_input_nonblocking)
        term.wait_for(re.escape(START_PROMPT) + b"$")
        self.assertTrue(term.still_running_after(0.5), "ended at the start prompt")
        term.type(b"0\r")
        term.wait_for(re.escape(END_PROMPT) + b"$")
        term.type(b"9\r")
        self.at_question(term)
        self.assertTrue(term.still_running_after(0.5), "ended at the question")
        term.type(b"\r")
        self.at_question(term, 2)
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        self.assertEqual(term.output.count(utf8(REPEAT_QUESTION)), 2)
        # The descriptor is shared with whoever set the flag: it stays set.
        self.assertTrue(fcntl.fcntl(term.slave, fcntl.F_GETFL) & os.O_NONBLOCK)
        self.assert_terminal_as_found(term)

    def test_output_held_by_ctrl_s_is_waited_for(self):
        term = self.start(child_setup=make_input_nonblocking)
        term.wait_for(re.escape(START_PROMPT) + b"$")
        # Ctrl+S holds the terminal's output: the next prompt cannot be written yet.
        term.type(b"\x13" + b"0\r9\r")
        self.assertTrue(term.still_running_after(0.5), "a held terminal is no failed write")
        term.drain()
        self.assertNotIn(END_PROMPT, term.output)
        term.type(b"\x11")
        number = self.at_question(term)
        self.assertTrue(0 <= number <= 9)
        term.type(b"q")
        self.assertEqual(term.finish(), 0)

    def test_the_failure_report_waits_for_enter(self):
        os.remove(self.folder.history_path)
        term = self.start(child_setup=make_input_nonblocking)
        self.answer_each_prompt(term)
        term.wait_for(re.escape(crlf(FAILED)) + b"$")
        self.assertTrue(term.still_running_after(0.5), "ended without waiting")
        term.type(b"\r")
        self.assertEqual(term.finish(), 1)


class Failure(TerminalTestCase):
    def setUp(self):
        super().setUp()
        os.remove(self.folder.history_path)

    def test_no_history_file_reports_and_waits_for_enter(self):
        term = self.start()
        self.answer_each_prompt(term)
        term.wait_for(re.escape(crlf(FAILED)) + b"$")
        time.sleep(0.3)
        self.assertIsNone(term.process.poll(), "ended without waiting")
        term.type(b"\r")
        self.assertEqual(term.finish(), 1)
        self.assertEqual(term.output, crlf(utf8(RANGE_QUESTION) + START_PROMPT + b"0\n" + END_PROMPT + b"9\n" +
                                           FAILED + b"\n"))
        self.assertIsNone(self.folder.history())
        self.assert_terminal_as_found(term)

    def test_one_number_range_in_the_ring_gives_up_within_two_seconds(self):
        with open(self.folder.history_path, "wb") as f:
            f.write(b"5 1 2 2")
        term = self.start()
        self.answer_range(term, b"5\r5\r")
        began = time.monotonic()
        term.wait_for(re.escape(crlf(FAILED)) + b"$")
        self.assertLess(time.monotonic() - began, 2.0)
        term.type(b"\r")
        self.assertEqual(term.finish(), 1)
        self.assertEqual(self.folder.history(), b"5 1 2 2")

    def test_a_paste_after_a_failure_never_reaches_the_shell(self):
        # 0..0 gives its number once; Enter asks again, which fails, and the
        # next Enter answers the report. The line after it is thrown away.
        with open(self.folder.history_path, "wb") as f:
            f.write(FIRST_HISTORY)
        term = self.start()
        self.answer_range(term, b"0\r0\r\r\recho LEAKED\r")
        self.assertEqual(term.finish(), 1)
        self.assertTrue(term.output.endswith(crlf(FAILED)), term.output[-200:])
        self.assert_terminal_as_found(term)

    def test_a_line_begun_after_the_enter_that_answers_never_reaches_the_shell(self):
        # In line mode a line not yet ended is nothing to read: once the
        # Enter is read, the terminal's queue is thrown away with it.
        term = self.start()
        self.answer_each_prompt(term)
        term.wait_for(re.escape(crlf(FAILED)) + b"$")
        deadline = time.monotonic() + 10
        while term.is_raw():
            self.assertLess(time.monotonic(), deadline, "the wait never took the terminal back to line mode")
            time.sleep(0.005)
        term.type(b"\recho LEAKED")
        self.assertEqual(term.finish(), 1)
        self.assert_terminal_as_found(term)

    def test_rest_of_the_end_line_satisfies_the_wait(self):
        term = self.start()
        self.answer_range(term, b"0\r10 abc\r")
        self.assertEqual(term.finish(), 1)
        self.assertTrue(term.output.endswith(crlf(FAILED)))


class Encodings(TerminalTestCase):
    def session_output(self, lang, env=None):
        term = self.start(env=env or program_env(lang))
        self.answer_range(term)
        term.wait_for(re.escape(b"\r\n\r\n") + rb"\d\r\n\r\n.+\Z")
        term.wait_until_raw()
        term.type(b"q")
        self.assertEqual(term.finish(), 0)
        return term.output

    def test_utf8_under_utf8_and_plain_locales(self):
        for lang in ("C.UTF-8", "C", "POSIX"):
            with self.subTest(lang=lang):
                output = self.session_output(lang)
                self.assertTrue(output.startswith(crlf(utf8(RANGE_QUESTION)) + START_PROMPT))
                self.assertTrue(output.endswith(utf8(REPEAT_QUESTION)))

    @unittest.skipUnless(locale_available("ja_jp.sjis"), "no locale ja_JP.SJIS (localedef -f SHIFT_JIS -i ja_JP ja_JP.SJIS)")
    def test_shift_jis_bytes_unchanged_under_a_shift_jis_locale(self):
        output = self.session_output("ja_JP.SJIS")
        self.assertTrue(output.startswith(crlf(RANGE_QUESTION) + START_PROMPT))
        self.assertTrue(output.endswith(REPEAT_QUESTION))

    @unittest.skipUnless(locale_available("ja_jp.eucjp"), "no locale ja_JP.EUC-JP (localedef -f EUC-JP -i ja_JP ja_JP.EUC-JP)")
    def test_converted_to_another_japanese_set(self):
        output = self.session_output("ja_JP.EUC-JP")
        euc = lambda sjis: sjis.decode("cp932").encode("euc_jp")
        self.assertTrue(output.startswith(crlf(euc(RANGE_QUESTION)) + START_PROMPT))
        self.assertTrue(output.endswith(euc(REPEAT_QUESTION)))

    @unittest.skipUnless(FAULT_SHIM, "RAND_VAL_FAULT_SHIM names no fault shim")
    def test_utf8_where_iconv_has_no_converter_from_shift_jis(self):
        for lang, failing in (("C.UTF-8", "EINVAL"), ("ja_JP.EUC-JP", "EINVAL,EINVAL")):
            with self.subTest(lang=lang):
                env = fault_env("iconv_open=" + failing)
                env["LANG"] = lang
                output = self.session_output(lang, env)
                self.assertTrue(output.startswith(crlf(utf8(RANGE_QUESTION)) + START_PROMPT))
                self.assertTrue(output.endswith(utf8(REPEAT_QUESTION)))
        # The failure's texts too.
        os.remove(self.folder.history_path)
        term = self.start(env=fault_env("iconv_open=EINVAL"))
        self.answer_range(term)
        term.wait_for(re.escape(crlf(FAILED)) + b"$")
        term.type(b"\r")
        self.assertEqual(term.finish(), 1)

    @unittest.skipUnless(locale_available("en_us.iso88591"),
                         "no locale en_US.ISO-8859-1 (localedef -f ISO-8859-1 -i en_US en_US.ISO-8859-1)")
    def test_utf8_where_the_locale_has_no_japanese(self):
        output = self.session_output("en_US.ISO-8859-1")
        self.assertTrue(output.startswith(crlf(utf8(RANGE_QUESTION)) + START_PROMPT))
        self.assertTrue(output.endswith(utf8(REPEAT_QUESTION)))


class NotATerminal(unittest.TestCase):
    def test_each_kind_of_line_end_is_one_line_end_and_end_of_input_ends(self):
        for typed, start_prompts, end_prompts, count in LINE_END_CASES:
            with self.subTest(typed=typed):
                folder = Folder.for_test(self)
                result = run_piped(folder.path, typed)
                self.assertEqual(result.returncode, 0)
                numbers = NUMBER_SHOWN.findall(result.stdout)
                self.assertEqual(len(numbers), count, result.stdout)
                pattern = (re.escape(utf8(RANGE_QUESTION) + START_PROMPT * start_prompts + END_PROMPT * end_prompts) +
                           (rb"\n\n\d+\n\n" + re.escape(utf8(REPEAT_QUESTION))) * count + (b"" if count else b"\n") +
                           rb"\Z")
                self.assertRegex(result.stdout, pattern)
                if count:
                    self.assertGreaterEqual(assert_in_ring(self, numbers[-1], folder.history())[3], 3)

    def test_failure_with_nothing_more_to_read(self):
        folder = Folder.for_test(self, None)
        result = run_piped(folder.path)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(FAILED))
        self.assertIsNone(folder.history())


if __name__ == "__main__":
    unittest.main()
