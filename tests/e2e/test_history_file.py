"""The history file as the built program finds it in real folders: the file
itself is rewritten in place and keeps what it is, in every folder a user can
write it from; it is never created, never left half written, and copies of
the program that share it never lose each other's rings."""

import ctypes
import fcntl
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest
from contextlib import ExitStack

from support import (BEYOND_READ_LIMIT, FAILED, FAULT_SHIM, HISTORY, LONG_HISTORY, NOBODY, NUMBER_SHOWN, OTHER_USER,
                     PROGRAM, RECORD_LOCK_BYTE, SHARED_GROUP, THIRD_USER, WELL_FORMED, Folder, RepeatedReads, as_user,
                     assert_in_ring, fault_env, one_ring_alone, program_env, program_for_every_user, ring_of,
                     run_piped, signal_name, start_piped, traced_env)

# A range so wide that a request's first attempt all but never meets a value
# of the ring: it raises the index once.
WIDE_RANGE = b"0\n999999\n"

# Files and links of other users, and runs as them, need root.
needs_root = unittest.skipUnless(os.geteuid() == 0, "needs root to make files and links of other users and run as them")


class Places(unittest.TestCase):
    """One request in each kind of place; the file afterwards holds the new
    ring and is still the same file, with its owner, group, mode, links and
    attributes."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="rand_val_places_")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.program = program_for_every_user(self.root)

    def make_folder(self, *parts, mode=0o755):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def make_history(self, folder, content=b"1 2 3 9", owner=None, group=None, mode=0o644):
        """The history file, the user's own unless another owner is given."""
        path = os.path.join(folder, HISTORY)
        with open(path, "wb") as f:
            f.write(content)
        if owner is not None:
            os.chown(path, owner, group)
        os.chmod(path, mode)
        return path

    def assert_drew_into(self, result, path, before):
        """The request handed out a number and rewrote the same file in place."""
        self.assertEqual(result.returncode, 0, result.stderr)
        number = NUMBER_SHOWN.search(result.stdout)
        self.assertIsNotNone(number, result.stdout[-200:])
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_dev, after.st_uid, after.st_gid, after.st_mode, after.st_nlink),
                         (before.st_ino, before.st_dev, before.st_uid, before.st_gid, before.st_mode, before.st_nlink))
        with open(path, "rb") as f:
            ring = assert_in_ring(self, number.group(1), f.read())
        self.assertGreater(ring[3], 9)

    @needs_root
    def test_a_file_of_another_user_in_a_sticky_folder(self):
        folder = self.make_folder("sticky", mode=0o1777)
        path = self.make_history(folder, owner=OTHER_USER, group=OTHER_USER, mode=0o666)
        before = os.stat(path)
        result = run_piped(folder, WIDE_RANGE, argv=[self.program], preexec_fn=as_user(NOBODY))
        self.assert_drew_into(result, path, before)

    @needs_root
    def test_a_group_shared_file_keeps_its_owner_and_group(self):
        # The folder is the group's too, as a shared folder is.
        folder = self.make_folder("shared", mode=0o2775)
        os.chown(folder, OTHER_USER, SHARED_GROUP)
        path = self.make_history(folder, owner=OTHER_USER, group=SHARED_GROUP, mode=0o664)
        before = os.stat(path)
        # A member of the group draws, then the owner can still draw.
        result = run_piped(folder, WIDE_RANGE, argv=[self.program], preexec_fn=as_user(NOBODY, [SHARED_GROUP]))
        self.assert_drew_into(result, path, before)
        result = run_piped(folder, WIDE_RANGE, argv=[self.program], preexec_fn=as_user(OTHER_USER))
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, NUMBER_SHOWN)

    def test_acl_and_extended_attributes_are_kept(self):
        folder = self.make_folder("attributes")
        path = self.make_history(folder)
        try:
            os.setxattr(path, "user.rand_val_note", b"kept")
            # An access ACL: owner rw, user 65533 rw, group r, mask rw, others r.
            acl = b"\x02\x00\x00\x00" + b"".join(
                tag.to_bytes(2, "little") + perm.to_bytes(2, "little") + uid.to_bytes(4, "little")
                for tag, perm, uid in [(0x01, 6, 0xFFFFFFFF), (0x02, 6, OTHER_USER), (0x04, 4, 0xFFFFFFFF),
                                       (0x10, 6, 0xFFFFFFFF), (0x20, 4, 0xFFFFFFFF)])
            os.setxattr(path, "system.posix_acl_access", acl)
        except OSError as error:
            self.skipTest(f"the file system of {folder} has no extended attributes or ACLs: {error}")
        attributes = {name: os.getxattr(path, name) for name in os.listxattr(path)}
        before = os.stat(path)
        self.assert_drew_into(run_piped(folder, WIDE_RANGE, argv=[self.program]), path, before)
        self.assertEqual({name: os.getxattr(path, name) for name in os.listxattr(path)}, attributes)

    def test_hard_links_stay_one_file(self):
        folder = self.make_folder("linked")
        path = self.make_history(folder)
        second = os.path.join(self.root, "second_name.txt")
        os.link(path, second)
        before = os.stat(path)
        self.assert_drew_into(run_piped(folder, WIDE_RANGE, argv=[self.program]), path, before)
        self.assertTrue(os.path.samefile(path, second))

    def test_a_working_folder_longer_than_path_max(self):
        component = "d" * 200
        depth = 25  # over 5,000 characters
        os.chdir(self.root)
        try:
            for _ in range(depth):
                os.mkdir(component)
                os.chdir(component)
            self.make_history(".")
            before = os.stat(HISTORY)
        finally:
            os.chdir("/")

        def enter_deep_folder():
            os.chdir(self.root)
            for _ in range(depth):
                os.chdir(component)

        result = run_piped(None, WIDE_RANGE, argv=[self.program], preexec_fn=enter_deep_folder)
        os.chdir(self.root)
        try:
            for _ in range(depth):
                os.chdir(component)
            self.assertGreater(len(os.getcwd()), os.pathconf("/", "PC_PATH_MAX"))
            self.assert_drew_into(result, HISTORY, before)
        finally:
            os.chdir("/")

    @needs_root
    def test_a_folder_below_an_ancestor_the_user_may_not_search(self):
        self.make_folder("closed", mode=0o700)
        folder = self.make_folder("closed", "open", mode=0o777)
        path = self.make_history(folder, mode=0o666)
        before = os.stat(path)

        def enter_then_give_up_root():
            os.chdir(folder)
            as_user(NOBODY)()

        result = run_piped(None, WIDE_RANGE, argv=[self.program], preexec_fn=enter_then_give_up_root)
        self.assert_drew_into(result, path, before)

    def test_a_single_file_bind_mounted_into_place(self):
        if shutil.which("unshare") is None or os.geteuid() != 0:
            self.skipTest("needs root and unshare for a private mount namespace")
        folder = self.make_folder("mounted")
        target = self.make_history(folder, b"")
        source = self.make_history(self.make_folder("volume"))
        before = os.stat(source)
        unshare = ["unshare", "-m", "--propagation", "private"]
        probe = subprocess.run(unshare + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest(f"no private mount namespace here: {probe.stderr!r}")
        # The mount lives only in the namespace of the program's run.
        script = 'mount --bind "$1" "$2" && exec "$3"'
        result = run_piped(folder, WIDE_RANGE, argv=unshare + ["sh", "-c", script, "sh", source, target, self.program])
        self.assert_drew_into(result, source, before)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"")


class NotARegularFile(unittest.TestCase):
    def test_each_fails_at_once_and_is_left_as_it_was(self):
        def unix_socket(path):
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(listener.close)
            listener.bind(path)
            listener.listen()

        def link_to(target):
            return lambda path: os.symlink(target, path)

        # name, how it is made at the history file's name
        cases = [("folder", os.mkdir), ("FIFO", os.mkfifo), ("socket", unix_socket),
                 ("link to /dev/full", link_to("/dev/full")), ("link to /dev/zero", link_to("/dev/zero")),
                 ("link to /dev/null", link_to("/dev/null")), ("link to a folder", link_to("/"))]
        for name, make in cases:
            with self.subTest(name):
                folder = Folder.for_test(self, None)
                make(folder.history_path)
                before = self.what_is_at(folder.history_path)
                began = time.monotonic()
                # A FIFO opened for reading would wait for a writer.
                result = run_piped(folder.path, timeout=20)
                self.assertLess(time.monotonic() - began, 5)
                self.assertEqual(result.returncode, 1, signal_name(result.returncode))
                self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
                self.assertEqual(self.what_is_at(folder.history_path), before)
                self.assertEqual(os.listdir(folder.path), [HISTORY])

    def test_a_writer_blocked_on_a_fifo_at_the_name_stays_blocked(self):
        folder = Folder.for_test(self, None)
        os.mkfifo(folder.history_path)
        # As `echo hi > rand_val_info.txt` would: the open waits for a reader.
        writer = subprocess.Popen(["sh", "-c", f"echo hi > {HISTORY}"], cwd=folder.path)
        self.addCleanup(writer.wait)
        self.addCleanup(writer.kill)
        time.sleep(0.3)
        result = run_piped(folder.path, argv=[PROGRAM, "1", "9"])
        self.assertEqual(result.returncode, 1, result.stderr)
        time.sleep(0.3)
        self.assertIsNone(writer.poll(), "the writer was let through")
        # Its reader comes: it writes its line whole and ends well.
        with open(folder.history_path, "rb") as fifo:
            self.assertEqual(fifo.read(), b"hi\n")
        self.assertEqual(writer.wait(timeout=10), 0, signal_name(writer.returncode))

    @unittest.skipUnless(shutil.which("strace"), "needs strace to see what the program opens")
    def test_nothing_but_a_regular_file_is_opened_for_reading_or_writing(self):
        def device_node(path):
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 5))  # /dev/zero's numbers

        cases = [("FIFO", os.mkfifo), ("link to /dev/zero", lambda path: os.symlink("/dev/zero", path)),
                 ("link to a FIFO", lambda path: (os.mkfifo(path + ".fifo"), os.symlink(HISTORY + ".fifo", path))),
                 ("device node", device_node)]
        for name, make in cases:
            with self.subTest(name):
                if name == "device node" and os.geteuid() != 0:
                    self.skipTest("making a device node needs root")
                folder = Folder.for_test(self, None)
                make(folder.history_path)
                trace = os.path.join(folder.path, "trace")
                result = run_piped(folder.path, argv=[
                    "strace", "-f", "-qq", "-o", trace, "-e", "trace=open,openat,openat2", PROGRAM, "1", "9"],
                    env=traced_env())
                self.assertEqual(result.returncode, 1, result.stderr)
                with open(trace) as f:
                    opens = [line for line in f if HISTORY in line or "zero" in line or "/proc/self/fd" in line]
                self.assertTrue(opens, "no open of the name traced")
                # Looked at (O_PATH), or failed: never opened to read or write.
                for line in opens:
                    self.assertTrue("O_PATH" in line or " = -1 " in line, line)

    @staticmethod
    def what_is_at(path):
        """The kind and identity of what the name holds, a link's target and a folder's entries."""
        status = os.lstat(path)
        return (stat.S_IFMT(status.st_mode), status.st_ino, status.st_dev, status.st_mtime_ns,
                os.readlink(path) if stat.S_ISLNK(status.st_mode) else None,
                os.listdir(path) if stat.S_ISDIR(status.st_mode) else None)


class Interrupted(unittest.TestCase):
    """However a request ends, the file reads as a whole ring and nothing is
    left beside it."""

    def setUp(self):
        self.folder = Folder.for_test(self, LONG_HISTORY)

    def assert_only_the_history_file(self):
        self.assertEqual(os.listdir(self.folder.path), [HISTORY])

    def test_a_file_size_limit_of_zero_fails_the_request_and_keeps_the_ring(self):
        import resource

        def no_file_growth():
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))

        before = self.folder.history()
        result = run_piped(self.folder.path, WIDE_RANGE, preexec_fn=no_file_growth)
        self.assertEqual(result.returncode, 1, signal_name(result.returncode))
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
        self.assertEqual(self.folder.history(), before)
        self.assert_only_the_history_file()

    @unittest.skipUnless(shutil.which("strace"), "needs strace to stop the program at a chosen system call")
    def test_killed_at_each_step_of_the_rewrite(self):
        # old file, the call the program is killed at (and which of its
        # calls), whether the old or the new ring is left
        grows = b"1 2 3 9"
        cases = [(LONG_HISTORY, "pwrite64", 1, "old"),
                 (grows, "pwrite64", 1, "old"), (grows, "fdatasync", 1, "old"), (grows, "pwrite64", 2, "old"),
                 (BEYOND_READ_LIMIT, "fdatasync", 1, "new"), (BEYOND_READ_LIMIT, "ftruncate", 1, "new")]
        for old, call, when, ring_after in cases:
            with self.subTest(old=old[-20:], call=call, when=when):
                with open(self.folder.history_path, "wb") as f:
                    f.write(old)
                result = run_piped(self.folder.path, WIDE_RANGE, argv=[
                    "strace", "-f", "-qq", "-o", "/dev/null", f"-etrace={call}",
                    f"-einject={call}:signal=SIGKILL:when={when}", PROGRAM], env=traced_env())
                # strace's own status: the program died by SIGKILL.
                self.assertNotEqual(result.returncode, 0)
                ring = ring_of(self.folder.history())
                old_ring = ring_of(old[:65536]) or (0, 0, 0, 2)
                if ring_after == "old":
                    self.assertEqual(ring, old_ring)
                else:
                    # The index raised by one, and the number in its slot.
                    self.assertEqual(ring[3], old_ring[3] + 1)
                self.assert_only_the_history_file()

    def test_sigterm_at_random_moments(self):
        generator = random.Random(20261221)
        typed = WIDE_RANGE + b"\n" * 2000
        for run in range(300):
            process = start_piped(self.folder.path, typed, stdout=subprocess.DEVNULL)
            time.sleep(generator.uniform(0.0, 0.06))
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)
            content = self.folder.history()
            self.assertIsNotNone(ring_of(content), f"run {run}: {content!r}")
            self.assert_only_the_history_file()


class Copies(unittest.TestCase):
    def test_eight_copies_of_a_two_number_range_all_draw_and_readers_see_whole_rings(self):
        # Readers that take either of the tool's locks shared see one ring
        # at every moment.
        folder = Folder.for_test(self, LONG_HISTORY)
        with ExitStack() as readers:
            by_flock = readers.enter_context(RepeatedReads(folder.history_path, "flock"))
            by_record = readers.enter_context(RepeatedReads(folder.history_path, "record"))
            # All input at once, so that the copies draw at the same time.
            # Each copy writes a few kilobytes, well within a pipe's buffer.
            processes = [start_piped(folder.path, b"0\n1\n" + b"\n" * 79, stderr=subprocess.PIPE)
                         for _ in range(8)]
            outputs = []
            for process in processes:
                with process.stdout, process.stderr:
                    outputs.append((process.stdout.read(), process.stderr.read(), process.wait(timeout=240)))
        shown = 0
        for stdout, stderr, status in outputs:
            self.assertEqual(status, 0)
            self.assertEqual(stderr, b"")
            self.assertNotIn(FAILED, stdout)
            shown += len(NUMBER_SHOWN.findall(stdout))
        self.assertEqual(shown, 8 * 80)
        for reader in (by_flock, by_record):
            self.assertGreater(len(reader.reads), 100)
            self.assertEqual([r for r in reader.reads if not WELL_FORMED.match(r)], [])
        # An index above 6 never wraps: every attempt of every copy raised it
        # once, and every number took one or more.
        self.assertGreaterEqual(ring_of(folder.history())[3], 9 + shown)
        self.assertEqual(os.listdir(folder.path), [HISTORY])

    def test_dialogues_side_by_side_lose_no_ring(self):
        # Waves of eight dialogues at once, each for a range of one number
        # that no other has: each hands out its number on its one attempt,
        # so the index, above 6 and only growing, rises by exactly one a
        # dialogue, and a ring that one wrote over another's shows as a
        # smaller index.
        # The bounds go to all of a wave at once, once all are at their
        # first prompt, so that their requests meet.
        folder = Folder.for_test(self, LONG_HISTORY)
        for wave in range(25):
            numbers = [100 * wave + copy for copy in range(8)]
            processes = [subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, cwd=folder.path, env=program_env())
                         for _ in numbers]
            for process in processes:
                self.assertTrue(process.stdout.read1(4096))
            for n, process in zip(numbers, processes):
                process.stdin.write(b"%d\n%d\nq" % (n, n))
                process.stdin.flush()
            for n, process in zip(numbers, processes):
                process.stdin.close()
                with process.stdout:
                    output = process.stdout.read()
                self.assertEqual(process.wait(timeout=60), 0)
                self.assertEqual(NUMBER_SHOWN.findall(output), [b"%d" % n], output[-200:])
        self.assertEqual(ring_of(folder.history())[3], 9 + 25 * 8)




@unittest.skipUnless(FAULT_SHIM, "RAND_VAL_FAULT_SHIM names no fault shim")
class FailingWrites(unittest.TestCase):
    """System calls on the history file that fail, as on a full disk or a
    failing network or FUSE file system: a request either leaves the new
    ring and shows its number, or leaves the old ring, byte for byte, and
    reports the failure."""

    OLD = LONG_HISTORY

    def run_with_faults(self, faults, old=OLD):
        folder = Folder.for_test(self, old)
        return run_piped(folder.path, env=fault_env(faults)), folder

    def test_a_failed_step_leaves_the_old_ring(self):
        # The old ring is longer than the new one (written over in place),
        # shorter (the file grows by spaces, made durable, first), or the
        # file is longer than the read limit (the text made durable, then
        # the cut).
        short = b"1 2 3 9"
        cases = [("pwrite=short,ENOSPC", self.OLD), ("pwrite=ENOSPC", self.OLD), ("pwrite=EIO", self.OLD),
                 ("pwrite=short,short,EIO,short", self.OLD), ("pwrite=ENOSPC", short),
                 ("fdatasync=EIO", short), ("pwrite=pass,ENOSPC", short), ("pwrite=pass,short,EIO", short),
                 ("fdatasync=EIO", BEYOND_READ_LIMIT), ("ftruncate=EIO", BEYOND_READ_LIMIT),
                 ("ftruncate=ENOSPC", BEYOND_READ_LIMIT)]
        for faults, old in cases:
            with self.subTest(faults=faults, old=old):
                result, folder = self.run_with_faults(faults, old)
                self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
                self.assertEqual(folder.history(), old)

    def test_short_writes_that_go_on_give_the_new_ring(self):
        result, folder = self.run_with_faults("pwrite=short,short,short")
        number = NUMBER_SHOWN.search(result.stdout)
        self.assertIsNotNone(number, result.stdout[-200:])
        self.assertEqual(assert_in_ring(self, number.group(1), folder.history())[3], 10)

    def test_what_a_lock_error_means(self):
        # A file system without locks: the file is used unlocked.
        for error in ["ENOLCK", "EOPNOTSUPP", "ENOSYS"]:
            with self.subTest(error):
                result, folder = self.run_with_faults(f"flock={error}")
                self.assertIsNotNone(NUMBER_SHOWN.search(result.stdout), result.stdout[-200:])
                self.assertEqual(ring_of(folder.history())[3], 10)
        # Any other error fails the request.
        for error in ["EIO", "EBADF"]:
            with self.subTest(error):
                result, folder = self.run_with_faults(f"flock={error}")
                self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
                self.assertEqual(folder.history(), self.OLD)


class LockWait(unittest.TestCase):
    def test_a_copy_of_the_windows_build_holds_the_program_off(self):
        # A Windows copy under Wine holds a record lock on the byte at 2^62
        # while it rewrites the file: the program waits, then reads its ring.
        folder = Folder.for_test(self, b"0 0 0 2")
        with open(folder.history_path, "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX, 1, RECORD_LOCK_BYTE)
            began = time.monotonic()
            process = start_piped(folder.path, WIDE_RANGE)
            time.sleep(0.5)
            held.write(b"1 2 3 9")
            held.flush()
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertGreaterEqual(time.monotonic() - began, 0.5)
        number = NUMBER_SHOWN.search(process.stdout.read())
        process.stdout.close()
        self.assertIsNotNone(number)
        self.assertEqual(assert_in_ring(self, number.group(1), folder.history())[3], 10)

    def test_an_outside_sigalrm_during_the_lock_wait_ends_the_program_as_at_any_moment(self):
        folder = Folder.for_test(self, b"1 2 3 9")
        with open(folder.history_path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            process = start_piped(folder.path, b"0\n9\n")
            time.sleep(0.3)
            process.send_signal(signal.SIGALRM)
            try:
                status = process.wait(timeout=1.0)
            finally:
                process.kill()
                process.wait()
        self.assertEqual(status, -signal.SIGALRM)
        self.assertEqual(folder.history(), b"1 2 3 9")


class OtherWriters(unittest.TestCase):
    @unittest.skipUnless(shutil.which("strace"), "needs strace to delay the program's read")
    def test_a_longer_ring_written_without_the_lock_before_the_read_is_covered_whole(self):
        # The program's read of the file is held back by three seconds; a
        # program that takes no lock writes a longer ring meanwhile.
        folder = Folder.for_test(self, b"1 2 3 4")
        process = start_piped(folder.path, b"0\n9\n", argv=[
            "strace", "-f", "-qq", "-o", "/dev/null", "-P", HISTORY, "-e", "trace=read",
            "-e", "inject=read:delay_enter=3000000", PROGRAM], env=traced_env())
        time.sleep(1.5)
        with open(folder.history_path, "r+b") as f:
            f.write(b"100 200 300 4")
        self.assertEqual(process.wait(timeout=60), 0)
        process.stdout.close()
        # That ring was read, and the new one covers all of it.
        content = folder.history()
        self.assertTrue(one_ring_alone(content), content)
        self.assertEqual(ring_of(content)[:2], (100, 200))
        self.assertEqual(len(content), 13)


class BrokenClock(unittest.TestCase):
    @unittest.skipUnless(FAULT_SHIM, "RAND_VAL_FAULT_SHIM names no fault shim")
    def test_a_stopped_counter_cannot_hold_the_lock_wait(self):
        folder = Folder.for_test(self, b"1 2 3 9")
        env = fault_env("")
        env["RAND_VAL_FROZEN_CLOCK"] = "1"
        with open(folder.history_path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            began = time.monotonic()
            result = run_piped(folder.path, env=env, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
        self.assertLess(time.monotonic() - began, 10)
        self.assertEqual(folder.history(), b"1 2 3 9")


class EditorsFiles(unittest.TestCase):
    def test_a_file_saved_by_an_editor_keeps_its_ring(self):
        # Notepad's "UTF-8" with its byte order mark and "Unicode" (UTF-16
        # with its mark, either order), with a line break at the end.
        text = "7 3 7 9\r\n"
        for name, content in [("UTF-8", b"\xef\xbb\xbf" + text.encode()), ("UTF-16", text.encode("utf-16")),
                              ("UTF-16 big-endian", b"\xfe\xff" + text.encode("utf-16-be"))]:
            with self.subTest(name):
                folder = Folder.for_test(self, content)
                result = run_piped(folder.path, WIDE_RANGE)
                number = NUMBER_SHOWN.search(result.stdout)
                self.assertIsNotNone(number, result.stdout[-200:])
                # Index 9 raised to 10: slot 1 takes the number, 7 and 7 stay.
                ring = assert_in_ring(self, number.group(1), folder.history())
                self.assertEqual((ring[0], ring[2], ring[3]), (7, 7, 10))


class LargeIndex(unittest.TestCase):
    def test_an_index_grows_as_long_as_it_can(self):
        # Raised as read; only the step past INT32_MAX folds it.
        for before, after in [(2147483583, 2147483584), (2147483646, 2147483647), (2147483647, 5)]:
            with self.subTest(index=before):
                folder = Folder.for_test(self, b"1 2 3 %d" % before)
                result = run_piped(folder.path, WIDE_RANGE)
                number = NUMBER_SHOWN.search(result.stdout)
                self.assertIsNotNone(number, result.stdout[-200:])
                # A first attempt that repeats 1, 2 or 3 would take one step more.
                self.assertIn(assert_in_ring(self, number.group(1), folder.history())[3], (after, after + 1))


@needs_root
class ForeignLinks(unittest.TestCase):
    """A folder shared by a group: another member cannot make the program
    write through a link of theirs into a file of the user's."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="rand_val_links_")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.program = program_for_every_user(self.root)
        self.folder = os.path.join(self.root, "shared")
        os.mkdir(self.folder)
        os.chown(self.folder, 0, SHARED_GROUP)
        os.chmod(self.folder, 0o2775)
        self.notes = os.path.join(self.folder, "notes.txt")
        with open(self.notes, "wb") as f:
            f.write(b"important notes")
        os.chown(self.notes, NOBODY, SHARED_GROUP)

    def make_link(self, uid):
        subprocess.run(["ln", "-s", "notes.txt", HISTORY], cwd=self.folder, check=True,
                       preexec_fn=as_user(uid, [SHARED_GROUP]))

    def test_another_members_link_is_refused_and_the_users_own_is_followed(self):
        self.make_link(OTHER_USER)
        result = run_piped(self.folder, WIDE_RANGE, argv=[self.program], preexec_fn=as_user(NOBODY, [SHARED_GROUP]))
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
        with open(self.notes, "rb") as f:
            self.assertEqual(f.read(), b"important notes")

        os.unlink(os.path.join(self.folder, HISTORY))
        with open(self.notes, "wb") as f:
            f.write(b"1 2 3 9")
        self.make_link(NOBODY)
        result = run_piped(self.folder, WIDE_RANGE, argv=[self.program], preexec_fn=as_user(NOBODY, [SHARED_GROUP]))
        self.assertIsNotNone(NUMBER_SHOWN.search(result.stdout), result.stdout[-200:])
        with open(self.notes, "rb") as f:
            self.assertEqual(ring_of(f.read())[3], 10)

    def test_a_link_swapped_in_meanwhile_never_opens_the_file_it_leads_to(self):
        # In a folder every user may write to, another user swaps the name
        # between a regular file and a link to a third user's file, as fast
        # as renames go, while the user draws: that file is never opened.
        third = os.path.join(self.root, "third")
        os.mkdir(third)
        secret = os.path.join(third, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"1 2 3 9")
        os.chmod(secret, 0o666)
        os.chown(third, THIRD_USER, THIRD_USER)
        os.chown(secret, THIRD_USER, THIRD_USER)
        shared = os.path.join(self.root, "world")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        libc = ctypes.CDLL(None, use_errno=True)
        watch = libc.inotify_init1(os.O_NONBLOCK)
        self.assertGreaterEqual(watch, 0)
        self.addCleanup(os.close, watch)
        in_open = 0x20
        self.assertGreaterEqual(libc.inotify_add_watch(watch, secret.encode(), in_open), 0)
        swapper = os.fork()
        if swapper == 0:
            try:
                as_user(OTHER_USER)()
                swap_name_forever(shared, secret)
            finally:
                os._exit(1)
        try:
            for _ in range(150):
                run_piped(shared, WIDE_RANGE, argv=[self.program], preexec_fn=as_user(NOBODY))
        finally:
            os.kill(swapper, signal.SIGKILL)
            os.waitpid(swapper, 0)
        try:
            events = os.read(watch, 65536)
        except BlockingIOError:
            events = b""
        self.assertEqual(events, b"", "the third user's file was opened")
        with open(secret, "rb") as f:
            self.assertEqual(f.read(), b"1 2 3 9")


def swap_name_forever(folder, target):
    """Swaps the history file's name between a regular file and a link to
    target, until killed."""
    name = os.path.join(folder, HISTORY)
    while True:
        os.symlink(target, os.path.join(folder, "link.tmp"))
        os.rename(os.path.join(folder, "link.tmp"), name)
        with open(os.path.join(folder, "file.tmp"), "wb") as f:
            f.write(b"1 2 3 9")
        os.rename(os.path.join(folder, "file.tmp"), name)


if __name__ == "__main__":
    unittest.main()
