"""The Windows .exe's history file under Wine: copies that draw at the same
time all get their numbers and lose no ring, a reader that takes the lock
shared finds one ring at every moment, a holder of the lock the Linux build
also takes holds the copies off, a file that cannot be written keeps its
content, a FIFO at the name fails the request at once, and a file over 512
bytes has them flushed to the disk before it is cut."""

import fcntl
import os
import re
import shutil
import time
import subprocess
import unittest

from support import (HISTORY, LONG_HISTORY, NUMBER_SHOWN, RECORD_LOCK_BYTE, WELL_FORMED, WINDOWS_FAILED,
                     WINDOWS_NUMBER_SHOWN, Folder, RepeatedReads, require_program, ring_of, run_piped, start_piped,
                     wine_argv, wine_env)

# A Linux build of the program, to draw beside the Windows one on one file.
LINUX_PROGRAM = os.environ.get("RAND_VAL_LINUX_PROGRAM", "")


class WindowsHistoryFile(unittest.TestCase):
    def setUp(self):
        require_program(self, windows=True)
        self.folder = Folder.for_test(self, LONG_HISTORY)

    def test_copies_drawing_beside_a_reader(self):
        with RepeatedReads(self.folder.history_path, "record") as reader:
            copies = [start_piped(self.folder.path, b"0\n1\n" + b"\n" * 79, argv=wine_argv(), env=wine_env())
                      for _ in range(3)]
            outputs = []
            for process in copies:
                with process.stdout:
                    outputs.append((process.stdout.read(), process.wait(timeout=300)))
        shown = 0
        for stdout, status in outputs:
            self.assertEqual(status, 0)
            self.assertNotIn(WINDOWS_FAILED, stdout)
            shown += len(WINDOWS_NUMBER_SHOWN.findall(stdout))
        self.assertEqual(shown, 240)
        self.assertGreater(len(reader.reads), 100)
        self.assertEqual([r for r in reader.reads if not WELL_FORMED.match(r)], [])
        # An index above 6 only grows: no copy's ring was written over by another's.
        self.assertGreaterEqual(ring_of(self.folder.history())[3], 9 + shown)
        self.assertEqual(os.listdir(self.folder.path), [HISTORY])

    @unittest.skipUnless(LINUX_PROGRAM, "RAND_VAL_LINUX_PROGRAM names no Linux build of the program")
    def test_copies_of_both_builds_side_by_side(self):
        # Two copies of each build, a range so wide that each number takes
        # one attempt: each raises the index above 6 by one, so a ring that
        # one build wrote over the other's would show as a smaller index.
        typed = b"0\n999999\n" + b"\n" * 399
        copies = [start_piped(self.folder.path, typed, argv=wine_argv(), env=wine_env()) for _ in range(2)]
        # The Linux copies start once a Windows copy draws: Wine takes a
        # while to start.
        deadline = time.monotonic() + 60
        while ring_of(self.folder.history())[3] == 9 and time.monotonic() < deadline:
            time.sleep(0.01)
        copies += [start_piped(self.folder.path, typed, argv=[LINUX_PROGRAM]) for _ in range(2)]
        shown = 0
        for process in copies:
            with process.stdout:
                output = process.stdout.read()
            self.assertEqual(process.wait(timeout=300), 0)
            shown += len(WINDOWS_NUMBER_SHOWN.findall(output)) + len(NUMBER_SHOWN.findall(output))
        self.assertEqual(shown, 4 * 400)
        self.assertGreaterEqual(ring_of(self.folder.history())[3], 9 + shown)

    def test_a_holder_of_the_record_lock_holds_a_copy_off(self):
        # As a copy of the Linux build does while it rewrites the file.
        folder = Folder.for_test(self, b"0 0 0 2")
        with open(folder.history_path, "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX, 1, RECORD_LOCK_BYTE)
            process = start_piped(folder.path, b"0\n999999\n", argv=wine_argv(), env=wine_env())
            # Wine's start takes a while; the copy then waits its 1.5 s.
            time.sleep(1.0)
            held.write(b"1 2 3 9")
            held.flush()
            time.sleep(0.5)
        self.assertEqual(process.wait(timeout=120), 0)
        output = process.stdout.read()
        process.stdout.close()
        self.assertIsNotNone(WINDOWS_NUMBER_SHOWN.search(output), output[-200:])
        self.assertEqual(ring_of(folder.history())[3], 10)

    def test_a_fifo_at_the_name_fails_the_request_at_once(self):
        # To a Windows program under Wine a FIFO is no file on disk: the
        # request fails, and nothing waits on it.
        os.remove(self.folder.history_path)
        os.mkfifo(self.folder.history_path)
        result = run_piped(self.folder.path, b"0\n9\n\n", argv=wine_argv(), env=wine_env(), timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(WINDOWS_FAILED), result.stdout[-120:])

    def test_a_file_over_512_bytes_has_its_first_512_made_durable_before_the_cut(self):
        # Wine's relay trace shows the calls into Windows: on the handle
        # that the file was reopened as, the write of its first 512 bytes,
        # the flush to the disk, then the cut to the text.
        folder = Folder.for_test(self, b"1 2 3 9" + b" " * 593)
        env = dict(wine_env(), WINEDEBUG="+relay")
        trace_path = os.path.join(folder.path, "trace")
        with open(trace_path, "wb") as trace:
            result = subprocess.run(wine_argv("0", "999999"), cwd=folder.path, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=trace, timeout=120)
        self.assertEqual(result.returncode, 0)
        # The call, its handle and, for a write, its length.
        call = re.compile(r"^[0-9a-f]+:Call KERNEL32\.(WriteFile|FlushFileBuffers|SetEndOfFile)\("
                          r"([0-9a-f]+)(?:,[0-9a-f]+,([0-9a-f]+))?")
        reopened = re.compile(r"^[0-9a-f]+:Ret  KERNEL32\.ReOpenFile\(\) retval=([0-9a-f]+)")
        handle, calls = None, []
        with open(trace_path, errors="replace") as trace:
            for line in trace:
                found = reopened.match(line)
                if found:
                    handle = found.group(1)
                found = call.match(line)
                if found and found.group(2) == handle:
                    calls.append(found.group(1) + ("" if found.group(3) is None else " %d" % int(found.group(3), 16)))
        self.assertEqual(calls, ["WriteFile 512", "FlushFileBuffers", "SetEndOfFile"])
        number = int(result.stdout)
        self.assertEqual(folder.history(), b"1 %d 3 10" % number)

    def test_an_unwritable_file_fails_at_the_save_and_keeps_its_content(self):
        # Root writes through a file's permission bits, and Wine keeps the
        # read-only attribute in them; the immutable flag stops root too.
        if shutil.which("chattr") is None or subprocess.run(
                ["chattr", "+i", self.folder.history_path], capture_output=True).returncode != 0:
            self.skipTest("no immutable flag on this file system")
        self.addCleanup(subprocess.run, ["chattr", "-i", self.folder.history_path])
        before = self.folder.history()
        result = run_piped(self.folder.path, b"0\n9\n\n", argv=wine_argv(), env=wine_env(), timeout=120)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(WINDOWS_FAILED), result.stdout[-120:])
        self.assertEqual(self.folder.history(), before)


if __name__ == "__main__":
    unittest.main()
