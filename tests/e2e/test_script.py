"""The numbers of the command line, rand_val [-n COUNT] [--] START END, as a
script gets them: the numbers, ring and file that a dialogue of the same
requests leaves, each number in the ring when it is written, copies side by
side, failures, usage errors and statuses."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest
from contextlib import ExitStack

from support import (BEYOND_READ_LIMIT, FAILED, FAILURE, FAULT_SHIM, FIRST_HISTORY, HISTORY, LONG_HISTORY, NOBODY,
                     NUMBER_SHOWN, PROGRAM, RECORD_LOCK_BYTE, VERSION, WELL_FORMED, Folder, RepeatedReads, as_user,
                     broken_pipe, fault_env, program_env, program_for_every_user, require_program, ring_of,
                     run_input_open, run_piped, signal_name, traced_env, utf8)
from test_terminal import locale_available

WRITE_ERROR = b"rand_val: write error\n"


def numbers_in(output):
    """The numbers written one a line, or None where the output is anything else."""
    if not re.fullmatch(rb"(-?\d+\n)*", output):
        return None
    return [int(n) for n in output.split()]


def frozen_clock_env():
    """A counter that stops at its first reading: every attempt gives the range's lower bound."""
    env = fault_env("")
    env["RAND_VAL_FROZEN_CLOCK"] = "1"
    return env


class ScriptTestCase(unittest.TestCase):
    def setUp(self):
        require_program(self)

    def draw(self, folder, *arguments, program=PROGRAM, **kwargs):
        """The program with the arguments in the folder, its input left open."""
        return run_input_open(folder.path, [program, *arguments], **kwargs)

    def assert_usage_error(self, result):
        self.assertEqual(result.returncode, 2, signal_name(result.returncode))
        self.assertEqual(result.stdout, b"")
        self.assertTrue(result.stderr.startswith(b"rand_val: "), result.stderr)
        self.assertTrue(result.stderr.endswith(b" (rand_val --help tells what it takes)\n"), result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)


class SameAsTheDialogue(ScriptTestCase):
    def test_numbers_ring_and_file_as_a_dialogue_of_the_same_requests_leaves_them(self):
        # Where the numbers are known beforehand: a range of one number, and
        # any range under a stopped counter, whose every attempt gives the
        # lower bound. name, history file, bounds, requests, stopped counter
        cases = [
            ("one number from the first ring", FIRST_HISTORY, ("7", "7"), 1, False),
            ("one number, then a failure", FIRST_HISTORY, ("7", "7"), 3, False),
            ("the number already in the ring", b"7 3 7 4", ("7", "7"), 1, False),
            ("a negative number into a file cut to its ring", BEYOND_READ_LIMIT, ("-7", "-7"), 2, False),
            ("the index folded at its largest", b"1 2 3 2147483647", ("0", "0"), 1, False),
            ("no history file", None, ("7", "7"), 1, False),
            ("a wider range with its bounds the other way round", LONG_HISTORY, ("6", "-3"), 1, True),
        ]
        for name, history, bounds, requests, frozen in cases:
            with self.subTest(name):
                if frozen and not FAULT_SHIM:
                    self.skipTest("RAND_VAL_FAULT_SHIM names no fault shim")
                env = frozen_clock_env() if frozen else None
                in_dialogue = Folder.for_test(self, history)
                # After the bounds, each line end asks for one more number;
                # the end of input ends the dialogue or answers a failure.
                typed = ("%s\n%s\n" % bounds).encode() + b"\n" * (requests - 1)
                dialogue = run_piped(in_dialogue.path, typed, env=env)
                drawn_here = Folder.for_test(self, history)
                drawn = self.draw(drawn_here, "-n", str(requests), "--", *bounds, env=env)
                self.assertEqual(drawn.returncode, dialogue.returncode)
                self.assertEqual(numbers_in(drawn.stdout), [int(n) for n in NUMBER_SHOWN.findall(dialogue.stdout)])
                self.assertEqual(drawn.stderr, utf8(FAILURE) if dialogue.stdout.endswith(FAILED) else b"")
                self.assertEqual(drawn_here.history(), in_dialogue.history())


class EachNumber(ScriptTestCase):
    @unittest.skipUnless(shutil.which("strace"), "needs strace to hold the program at each number it writes")
    def test_each_number_is_in_the_ring_when_it_is_written(self):
        # Each write returns half a second after it has written: the file
        # read meanwhile is the one that the request of that number left.
        folder = Folder.for_test(self, LONG_HISTORY)
        env = traced_env()
        process = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                                    "inject=write:delay_exit=500000", PROGRAM, "-n", "6", "0", "2"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, cwd=folder.path, env=env)
        self.addCleanup(process.wait, 60)
        self.addCleanup(process.stdout.close)
        ring = ring_of(LONG_HISTORY)
        for request in range(6):
            number = int(process.stdout.readline())
            before, ring = ring, ring_of(folder.history())
            self.assertIn(number, range(3))
            # The request's last attempt gave the number, in the slot its
            # index selects; the slots that no attempt reached are as they were.
            self.assertEqual(ring[ring[3] % 3], number, (before, ring))
            attempts = ring[3] - before[3]
            self.assertGreaterEqual(attempts, 1)
            reached = {index % 3 for index in range(before[3] + 1, ring[3] + 1)}
            self.assertEqual([ring[slot] for slot in range(3) if slot not in reached],
                             [before[slot] for slot in range(3) if slot not in reached])
            if request == 0:
                # The first ring holds no number of the range: the first attempt is taken.
                self.assertEqual(attempts, 1)
        self.assertEqual(process.stdout.read(), b"")
        self.assertEqual(process.wait(timeout=60), 0)


class Copies(ScriptTestCase):
    def start(self, folder, *arguments):
        return subprocess.Popen([PROGRAM, *arguments], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=folder.path, env=program_env())

    def test_copies_side_by_side_all_draw_and_lose_no_ring(self):
        # Eight copies, each drawing one number at a time from ranges of one
        # number that no other draws: every request takes one attempt, so
        # the index, above 6 and only growing, rises by exactly one a
        # request, and a ring that one copy wrote over another's shows as a
        # smaller index.
        folder = Folder.for_test(self, LONG_HISTORY)
        failures = []

        def draw_one_at_a_time(copy):
            for n in range(1000 * copy, 1000 * copy + 50):
                result = subprocess.run([PROGRAM, str(n), str(n)], stdin=subprocess.DEVNULL, capture_output=True,
                                        cwd=folder.path, env=program_env(), timeout=60)
                if (result.returncode, result.stdout, result.stderr) != (0, b"%d\n" % n, b""):
                    failures.append((n, result))

        with ExitStack() as readers:
            by_flock = readers.enter_context(RepeatedReads(folder.history_path, "flock"))
            by_record = readers.enter_context(RepeatedReads(folder.history_path, "record"))
            copies = [threading.Thread(target=draw_one_at_a_time, args=(copy,)) for copy in range(1, 9)]
            for copy in copies:
                copy.start()
            for copy in copies:
                copy.join()
        self.assertEqual(failures, [])
        for reader in (by_flock, by_record):
            self.assertGreater(len(reader.reads), 100)
            self.assertEqual([r for r in reader.reads if not WELL_FORMED.match(r)], [])
        self.assertEqual(ring_of(folder.history())[3], 9 + 8 * 50)
        self.assertEqual(os.listdir(folder.path), [HISTORY])

    def test_copies_that_meet_at_the_lock_wait_for_it_and_go_on_from_the_holders_ring(self):
        # A range of one number takes one attempt, and sixteen numbers never
        # meet in a ring of three. The copies wait for the lock held here,
        # by flock as other programs take it, or on the byte that the Windows
        # build locks; the holder writes a ring of its own meanwhile, and the
        # copies then take the lock one after another and go on from it: the
        # index grows from the holder's by sixteen.
        for lock in ("flock", "record"):
            with self.subTest(lock=lock):
                folder = Folder.for_test(self, LONG_HISTORY)
                with open(folder.history_path, "r+b") as held:
                    if lock == "flock":
                        fcntl.flock(held, fcntl.LOCK_EX)
                    else:
                        fcntl.lockf(held, fcntl.LOCK_EX, 1, RECORD_LOCK_BYTE)
                    began = time.monotonic()
                    copies = [self.start(folder, str(n), str(n)) for n in range(1, 17)]
                    # Let go well within the first copy's wait of 1.5 seconds.
                    time.sleep(max(0.0, min(0.2, began + 0.7 - time.monotonic())))
                    held.write(b"-7 -8 -9 100".ljust(len(LONG_HISTORY)))
                    held.flush()
                results = [copy.communicate(timeout=60) + (copy.returncode,) for copy in copies]
                self.assertEqual(results, [(b"%d\n" % n, b"", 0) for n in range(1, 17)])
                ring = ring_of(folder.history())
                self.assertEqual(ring[3], 100 + 16)
                self.assertEqual(len(set(ring[:3])), 3, ring)
                self.assertLessEqual(set(ring[:3]), set(range(1, 17)))


class Failures(ScriptTestCase):
    def test_a_failure_writes_the_failure_text_waits_for_nothing_and_ends_with_1(self):
        # name, history file ("folder": a folder in its place), arguments,
        # the numbers written before the failure, whether the lock is held here
        cases = [
            ("no history file", None, ["1", "6"], [], False),
            ("a folder in its place", "folder", ["1", "6"], [], False),
            ("the range's one number in the ring", b"7 3 7 4", ["7", "7"], [], False),
            ("after a number", FIRST_HISTORY, ["-n", "3", "7", "7"], [7], False),
            ("a lock held past the wait", b"1 2 3 9", ["-n", "2", "0", "9"], [], True),
        ]
        for name, history, arguments, numbers, hold in cases:
            with self.subTest(name):
                folder = Folder.for_test(self, None if history == "folder" else history)
                if history == "folder":
                    os.mkdir(folder.history_path)
                with ExitStack() as stack:
                    if hold:
                        held = stack.enter_context(open(folder.history_path, "rb"))
                        fcntl.flock(held, fcntl.LOCK_EX)
                    result = self.draw(folder, *arguments)
                self.assertEqual(result.returncode, 1, signal_name(result.returncode))
                self.assertEqual(numbers_in(result.stdout), numbers)
                self.assertEqual(result.stderr, utf8(FAILURE))
                if numbers:
                    self.assertEqual(ring_of(folder.history())[:3], (7, -2147483648, -2147483648))
                elif history != "folder":
                    self.assertEqual(folder.history(), history)

    def test_the_failure_text_in_the_locales_encoding(self):
        euc = lambda sjis: sjis.decode("cp932").encode("euc_jp")
        cases = [("C.UTF-8", utf8), ("C", utf8), ("ja_JP.SJIS", lambda sjis: sjis), ("ja_JP.EUC-JP", euc),
                 ("en_US.ISO-8859-1", utf8)]
        for lang, encoded in cases:
            with self.subTest(lang):
                if lang != "C" and not locale_available(lang.lower().replace("-", "")):
                    self.skipTest(f"no locale {lang}")
                result = self.draw(Folder.for_test(self, None), "1", "6", env=program_env(lang))
                self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", encoded(FAILURE)))

    def test_a_file_that_cannot_be_written_keeps_its_ring(self):
        # Root writes through the permission bits: as root, the program runs
        # as nobody.
        root = Folder.for_test(self, None)
        program = program_for_every_user(root.path)
        folder = Folder.for_test(self, b"1 2 3 9")
        os.chmod(folder.path, 0o755)
        os.chmod(folder.history_path, 0o444)
        result = self.draw(folder, "-n", "2", "0", "9", program=program,
                           preexec_fn=as_user(NOBODY) if os.geteuid() == 0 else None)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (1, b"", utf8(FAILURE)))
        self.assertEqual(folder.history(), b"1 2 3 9")

    def test_output_that_cannot_be_written(self):
        def ignoring_sigpipe():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        # name, standard output, child setup, status, standard error
        cases = [
            ("/dev/full", lambda: os.open("/dev/full", os.O_WRONLY), None, 1, WRITE_ERROR),
            ("closed", lambda: subprocess.DEVNULL, lambda: os.close(1), 1, WRITE_ERROR),
            ("a broken pipe, SIGPIPE ignored", broken_pipe, ignoring_sigpipe, 1, WRITE_ERROR),
            ("a broken pipe", broken_pipe, None, -signal.SIGPIPE, b""),
        ]
        for name, open_stdout, child_setup, status, errors in cases:
            for arguments in (["--help"], ["--version"], ["-n", "3", "0", "9"]):
                with self.subTest(name, arguments=arguments):
                    folder = Folder.for_test(self, LONG_HISTORY)
                    stdout = open_stdout()
                    try:
                        result = self.draw(folder, *arguments, stdout=stdout, preexec_fn=child_setup)
                    finally:
                        if stdout != subprocess.DEVNULL:
                            os.close(stdout)
                    self.assertEqual(result.returncode, status, signal_name(result.returncode))
                    self.assertEqual(result.stderr, errors)
                    if arguments[0] == "-n":
                        # The first number was drawn and could not be written;
                        # none was drawn after it.
                        self.assertEqual(ring_of(folder.history())[3], 10)
                    else:
                        self.assertEqual(folder.history(), LONG_HISTORY)


class CommandLine(ScriptTestCase):
    def test_numbers_lie_between_the_bounds_given_either_way_round(self):
        # arguments, lowest, highest, how many
        cases = [
            (["0", "9"], 0, 9, 1),
            (["9", "0"], 0, 9, 1),
            (["-n", "20", "-3", "-1"], -3, -1, 20),
            (["--count=5", "--", "-2147483648", "2147483647"], -2147483648, 2147483647, 5),
            (["2147483647", "2147483646", "-n3"], 2147483646, 2147483647, 3),
            (["--count", "4", "+5", "0005"], 5, 5, 1),
        ]
        for arguments, lowest, highest, count in cases:
            with self.subTest(arguments=arguments):
                folder = Folder.for_test(self, LONG_HISTORY)
                result = self.draw(folder, *arguments)
                numbers = numbers_in(result.stdout)
                ring = ring_of(folder.history())
                if lowest == highest:
                    # One number: once, then the failure.
                    self.assertEqual((result.returncode, numbers, result.stderr), (1, [lowest], utf8(FAILURE)))
                else:
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(len(numbers), count, result.stdout)
                self.assertTrue(all(lowest <= n <= highest for n in numbers), numbers)
                self.assertEqual(ring[ring[3] % 3], numbers[-1])
                self.assertGreaterEqual(ring[3], 9 + len(numbers))

    def test_a_count_of_none_draws_nothing(self):
        folder = Folder.for_test(self, None)
        result = self.draw(folder, "-n", "0", "1", "6")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(os.listdir(folder.path), [])

    def test_usage_errors_are_one_line_that_says_what_is_wrong_with_status_2(self):
        # arguments, what the line says
        cases = [
            (["1"], b"END is missing after START '1'"),
            (["foo", "6"], b"START 'foo' is not a whole number"),
            (["1", "6", "9"], b"'9' is one argument too many"),
            (["1", " 6"], b"END ' 6'"),
            (["-n", "-1", "1", "6"], b"COUNT '-1'"),
            (["--count"], b"'--count' needs a COUNT"),
            (["--help", "--version"], b"'--help' goes alone, not with '--version'"),
            (["-x", "1", "6"], b"unknown option '-x'"),
            (["/?"], b"START '/?'"),
            # Bytes that would retitle the window and clear the screen,
            # a C1 control among them, come escaped.
            ([b"\x1b]0;x\x07\x9b2J", "6"], b"START '\\x1b]0;x\\x07\\x9b2J'"),
        ]
        for arguments, says in cases:
            with self.subTest(arguments=arguments):
                folder = Folder.for_test(self)
                result = self.draw(folder, *arguments)
                self.assert_usage_error(result)
                self.assertIn(says, result.stderr)
                self.assertEqual(folder.history(), FIRST_HISTORY)

    def test_help_and_version(self):
        folder = Folder.for_test(self)
        result = self.draw(folder, "--help")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(result.stdout.startswith(b"Usage: rand_val\n       rand_val [-n COUNT] [--] START END\n"),
                        result.stdout)
        self.assertIn(b"\n  -n, --count COUNT  ", result.stdout)
        result = self.draw(folder, "--version")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"rand_val %s\n" % VERSION.encode(), b""))
        self.assertEqual(folder.history(), FIRST_HISTORY)


# The Japanese locales, each with its Python codec.
JAPANESE_LOCALES = [("ja_JP.UTF-8", "utf-8"), ("ja_JP.SJIS", "shift_jis"), ("ja_JP.eucJP", "euc_jp")]


class Messages(ScriptTestCase):
    """The usage, the help, the version and every message of the command
    line in the user's language and the locale's encoding; wrong arguments
    shown as typed."""

    def run_in(self, lang, *arguments, stdout=subprocess.PIPE, language=None):
        folder = Folder.for_test(self)
        env = program_env(lang)
        if language is not None:
            env["LANGUAGE"] = language
        return run_input_open(folder.path, [PROGRAM, *arguments], env=env, stdout=stdout)

    def test_language_chooses_the_messages_language_but_under_the_c_locale(self):
        for lang, language, says in (("C.UTF-8", "ja", f"rand_val バージョン {VERSION}\n"),
                                     ("ja_JP.UTF-8", "en", f"rand_val {VERSION}\n"),
                                     ("C", "ja", f"rand_val {VERSION}\n")):
            with self.subTest(lang=lang, language=language):
                self.skip_without_locale(lang)
                result = self.run_in(lang, "--version", language=language)
                self.assertEqual((result.returncode, result.stdout), (0, says.encode()))

    def skip_without_locale(self, lang):
        """Skips the case at hand, not the others, where lang is missing."""
        if lang not in ("C", "C.UTF-8") and not locale_available(lang.lower().replace("-", "")):
            self.skipTest(f"needs the locale {lang} (localedef makes it, as .ci/run does)")

    def test_japanese_under_each_japanese_locale_english_otherwise(self):
        english = [(["--version"], 0, "stdout", f"rand_val {VERSION}\n"),
                   (["--help"], 0, "stdout", "Usage: rand_val\n       rand_val [-n COUNT] [--] START END\n"),
                   (["-x"], 2, "stderr", "rand_val: unknown option '-x' (rand_val --help tells what it takes)\n")]
        japanese = [(["--version"], 0, "stdout", f"rand_val バージョン {VERSION}\n"),
                    (["--help"], 0, "stdout", "使い方: rand_val\n        rand_val [-n COUNT] [--] START END\n"),
                    (["-x"], 2, "stderr",
                     "rand_val: 「-x」というオプションはありません（使い方は rand_val --help で表示できます）\n"),
                    (["5"], 2, "stderr", "rand_val: START の「5」のあとに END がありません"),
                    (["-n", "x", "1", "6"], 2, "stderr", "rand_val: COUNT の「x」が 0 から 2147483647 までの整数ではありません")]
        cases = [(lang, "ascii", english) for lang in ("C", "C.UTF-8", "en_US.ISO-8859-1")]
        cases += [(lang, codec, japanese) for lang, codec in JAPANESE_LOCALES]
        for lang, codec, table in cases:
            for arguments, status, stream, says in table:
                with self.subTest(lang=lang, arguments=arguments):
                    self.skip_without_locale(lang)
                    result = self.run_in(lang, *arguments)
                    self.assertEqual(result.returncode, status, result.stderr)
                    written = getattr(result, stream)
                    self.assertIn(says.encode(codec), written)
                    self.assertEqual(written.decode(codec).encode(codec), written)

    def test_a_write_error_in_the_users_language(self):
        for lang, says in (("C.UTF-8", "rand_val: write error\n"), ("ja_JP.UTF-8", "rand_val: 書き込みエラー\n")):
            with self.subTest(lang=lang):
                full = os.open("/dev/full", os.O_WRONLY)
                try:
                    result = self.run_in(lang, "--help", stdout=full)
                finally:
                    os.close(full)
                self.assertEqual((result.returncode, result.stderr), (1, says.encode()))

    def test_a_wrong_argument_shows_as_typed(self):
        # locale, argument as typed (text in the locale's encoding, or
        # bytes), what the line shows between the quotes
        cases = [
            ("ja_JP.UTF-8", "あ", "「あ」"),
            ("ja_JP.UTF-8", "６", "「６」"),
            ("ja_JP.SJIS", "６", "「６」"),
            ("ja_JP.eucJP", "６", "「６」"),
            ("ja_JP.SJIS", "表示", "「表示」"),
            # A character the locale's encoding does not have, and one cut
            # short, show every byte escaped; so does a control.
            ("ja_JP.UTF-8", b"\xe3\x81", "「\\xe3\\x81」"),
            ("ja_JP.SJIS", b"\x82", "「\\x82」"),
            ("ja_JP.UTF-8", "a\u202eb", "「a\\xe2\\x80\\xaeb」"),
            ("C.UTF-8", "６", "'６'"),
            ("C", "６".encode(), "'\\xef\\xbc\\x96'"),
            # A code point with no character yet, which the locale does not print.
            ("C.UTF-8", "\u0378", "'\\xcd\\xb8'"),
        ]
        for lang, typed, shown in cases:
            codec = dict(JAPANESE_LOCALES).get(lang, "utf-8")
            with self.subTest(lang=lang, typed=typed):
                self.skip_without_locale(lang)
                argument = typed if isinstance(typed, bytes) else typed.encode(codec)
                result = self.run_in(lang, argument, "6")
                self.assertEqual(result.returncode, 2)
                self.assertIn(shown.encode(codec), result.stderr)
                self.assertEqual(result.stderr.count(b"\n"), 1)


if __name__ == "__main__":
    unittest.main()
