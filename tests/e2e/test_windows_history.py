"""The Windows .exe's history file under Wine: copies that draw at the same
time all get their numbers and lose no ring, a reader beside them never finds
the file empty or broken, and a file that cannot be written keeps its
content."""

import os
import re
import shutil
import subprocess
import threading
import unittest

from terminal import CONTINUE, FAILURE, REPEAT_QUESTION, Folder

PROGRAM = os.environ.get("RAND_VAL_PROGRAM", "")
WINE = os.environ.get("RAND_VAL_WINE", "wine")
# On a pipe the .exe writes its Shift_JIS texts with CRLF line endings.
FAILED = (FAILURE + CONTINUE).replace(b"\n", b"\r\n")
NUMBER_SHOWN = re.compile(rb"\r\n\r\n(-?\d+)\r\n\r\n" + re.escape(REPEAT_QUESTION))
READS_AS_RING = re.compile(rb"\A\s*([+-]?\d+)\s+([+-]?\d+)\s+([+-]?\d+)\s+([+-]?\d+)(?!\d)")


def wine_env():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    return env


def start_copy(folder, typed):
    process = subprocess.Popen([WINE, PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, cwd=folder.path, env=wine_env())
    process.stdin.write(typed)
    process.stdin.close()
    return process


class WindowsHistoryFile(unittest.TestCase):
    def setUp(self):
        self.assertTrue(PROGRAM.endswith(".exe") and os.path.exists(PROGRAM), "RAND_VAL_PROGRAM names no .exe")
        self.folder = Folder(b"-2147483648 -2147483648 -2147483648 9")
        self.addCleanup(self.folder.remove)

    def test_copies_drawing_beside_a_reader(self):
        reads = []
        running = threading.Event()
        running.set()

        def read_unlocked():
            while running.is_set():
                with open(self.folder.history_path, "rb") as f:
                    reads.append(f.read())

        reader = threading.Thread(target=read_unlocked)
        reader.start()
        try:
            copies = [start_copy(self.folder, b"0\n1\n" + b"\n" * 79) for _ in range(3)]
            outputs = []
            for process in copies:
                with process.stdout:
                    outputs.append((process.stdout.read(), process.wait(timeout=300)))
        finally:
            running.clear()
            reader.join()
        shown = 0
        for stdout, status in outputs:
            self.assertEqual(status, 0)
            self.assertNotIn(FAILED, stdout)
            shown += len(NUMBER_SHOWN.findall(stdout))
        self.assertEqual(shown, 240)
        self.assertGreater(len(reads), 100)
        # Between a rewrite's write and its cut, spaces stand over the old
        # bytes: a reader finds the four numbers of one ring and no others.
        self.assertEqual([r for r in reads if len(r.split()) != 4 or not READS_AS_RING.match(r)], [])
        # An index above 6 only grows: no copy's ring was written over by another's.
        final = READS_AS_RING.match(self.folder.history())
        self.assertGreaterEqual(int(final.group(4)), 9 + shown)
        self.assertEqual(os.listdir(self.folder.path), ["rand_val_info.txt"])

    def test_an_unwritable_file_fails_at_the_save_and_keeps_its_content(self):
        # Root writes through a file's permission bits, and Wine keeps the
        # read-only attribute in them; the immutable flag stops root too.
        if shutil.which("chattr") is None or subprocess.run(
                ["chattr", "+i", self.folder.history_path], capture_output=True).returncode != 0:
            self.skipTest("no immutable flag on this file system")
        self.addCleanup(subprocess.run, ["chattr", "-i", self.folder.history_path])
        before = self.folder.history()
        process = start_copy(self.folder, b"0\n9\n\n")
        stdout = process.stdout.read()
        self.assertEqual(process.wait(timeout=120), 1)
        self.assertTrue(stdout.endswith(FAILED), stdout[-120:])
        self.assertEqual(self.folder.history(), before)


if __name__ == "__main__":
    unittest.main()
