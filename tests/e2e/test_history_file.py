"""The history file as the built program finds it in real folders: the file
itself is rewritten in place and keeps what it is, in every folder a user can
write it from; it is never created, never left half written, and copies of
the program that share it never lose each other's rings."""

import fcntl
import os
import random
import re
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from terminal import CONTINUE, FAILURE, HISTORY, PROGRAM, REPEAT_QUESTION, Folder, terminal_env, utf8

FAILED = utf8(FAILURE) + utf8(CONTINUE)
NUMBER_SHOWN = re.compile(rb"\n\n(-?\d+)\n\n" + re.escape(utf8(REPEAT_QUESTION)))
# The program's own form of the file.
WELL_FORMED = re.compile(rb"\A(-?\d+) (-?\d+) (-?\d+) (-?\d+)\Z")
# What the program reads from a file: four numbers, then anything but a digit.
READS_AS_RING = re.compile(rb"\A\s*([+-]?\d+)\s+([+-]?\d+)\s+([+-]?\d+)\s+([+-]?\d+)(?!\d)")

NOBODY = 65534
OTHER_USER = 65533
SHARED_GROUP = 65530


def ring_of(content):
    match = READS_AS_RING.match(content or b"")
    return tuple(int(n) for n in match.groups()) if match else None


def as_user(uid, groups=()):
    def give_up_root():
        os.setgroups(list(groups))
        os.setgid(NOBODY)
        os.setuid(uid)
    return give_up_root


def program_for_every_user(root):
    """A copy of the program in root that every user can run, wherever the build tree lies."""
    os.chmod(root, 0o755)
    program = os.path.join(root, "rand_val")
    shutil.copy(PROGRAM, program)
    os.chmod(program, 0o755)
    return program


def run_program(cwd=None, typed=b"0\n999999\n", argv=(PROGRAM,), preexec_fn=None, timeout=60):
    return subprocess.run(list(argv), input=typed, capture_output=True, cwd=cwd, env=terminal_env("C.UTF-8"),
                          preexec_fn=preexec_fn, timeout=timeout)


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

    def make_history(self, folder, content=b"1 2 3 9", owner=0, group=0, mode=0o644):
        path = os.path.join(folder, HISTORY)
        with open(path, "wb") as f:
            f.write(content)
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
            ring = WELL_FORMED.match(f.read())
        self.assertIsNotNone(ring)
        self.assertIn(number.group(1), ring.groups()[:3])
        self.assertGreater(int(ring.group(4)), 9)

    def test_a_file_of_another_user_in_a_sticky_folder(self):
        folder = self.make_folder("sticky", mode=0o1777)
        path = self.make_history(folder, owner=OTHER_USER, group=OTHER_USER, mode=0o666)
        before = os.stat(path)
        result = run_program(folder, argv=[self.program], preexec_fn=as_user(NOBODY))
        self.assert_drew_into(result, path, before)

    def test_a_group_shared_file_keeps_its_owner_and_group(self):
        # The folder is the group's too, as a shared folder is.
        folder = self.make_folder("shared", mode=0o2775)
        os.chown(folder, OTHER_USER, SHARED_GROUP)
        path = self.make_history(folder, owner=OTHER_USER, group=SHARED_GROUP, mode=0o664)
        before = os.stat(path)
        # A member of the group draws, then the owner can still draw.
        result = run_program(folder, argv=[self.program], preexec_fn=as_user(NOBODY, [SHARED_GROUP]))
        self.assert_drew_into(result, path, before)
        result = run_program(folder, argv=[self.program], preexec_fn=as_user(OTHER_USER))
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
        self.assert_drew_into(run_program(folder, argv=[self.program]), path, before)
        self.assertEqual({name: os.getxattr(path, name) for name in os.listxattr(path)}, attributes)

    def test_hard_links_stay_one_file(self):
        folder = self.make_folder("linked")
        path = self.make_history(folder)
        second = os.path.join(self.root, "second_name.txt")
        os.link(path, second)
        before = os.stat(path)
        self.assert_drew_into(run_program(folder, argv=[self.program]), path, before)
        with open(path, "rb") as first, open(second, "rb") as other:
            self.assertEqual(first.read(), other.read())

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

        result = run_program(argv=[self.program], preexec_fn=enter_deep_folder)
        os.chdir(self.root)
        try:
            for _ in range(depth):
                os.chdir(component)
            self.assertGreater(len(os.getcwd()), os.pathconf("/", "PC_PATH_MAX"))
            self.assert_drew_into(result, HISTORY, before)
        finally:
            os.chdir("/")

    def test_a_folder_below_an_ancestor_the_user_may_not_search(self):
        self.make_folder("closed", mode=0o700)
        folder = self.make_folder("closed", "open", mode=0o777)
        path = self.make_history(folder, mode=0o666)
        before = os.stat(path)

        def enter_then_give_up_root():
            os.chdir(folder)
            as_user(NOBODY)()

        result = run_program(argv=[self.program], preexec_fn=enter_then_give_up_root)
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
        result = run_program(folder, argv=unshare + ["sh", "-c", script, "sh", source, target, self.program])
        self.assert_drew_into(result, source, before)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"")


class NotARegularFile(unittest.TestCase):
    def setUp(self):
        self.folder = Folder(None)
        self.addCleanup(self.folder.remove)

    def test_fifo_socket_and_device_fail_at_once(self):
        def fifo(path):
            os.mkfifo(path)

        def unix_socket(path):
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(path)
            self.addCleanup(listener.close)

        def device(path):
            os.symlink("/dev/zero", path)

        for name, make in [("FIFO", fifo), ("socket", unix_socket), ("device", device)]:
            with self.subTest(name):
                path = self.folder.history_path
                if os.path.lexists(path):
                    os.remove(path)
                make(path)
                kind = stat.S_IFMT(os.lstat(path).st_mode)
                began = time.monotonic()
                result = run_program(self.folder.path, timeout=20)
                self.assertLess(time.monotonic() - began, 5)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
                self.assertEqual(stat.S_IFMT(os.lstat(path).st_mode), kind)


class Interrupted(unittest.TestCase):
    """However a request ends, the file reads as a whole ring and nothing is
    left beside it."""

    def setUp(self):
        self.folder = Folder(b"-2147483648 -2147483648 -2147483648 9")
        self.addCleanup(self.folder.remove)

    def assert_only_the_history_file(self):
        self.assertEqual(os.listdir(self.folder.path), [HISTORY])

    def test_a_file_size_limit_of_zero_fails_the_request_and_keeps_the_ring(self):
        import resource

        def no_file_growth():
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))

        before = self.folder.history()
        result = run_program(self.folder.path, preexec_fn=no_file_growth)
        self.assertEqual(result.returncode, 1, signal.Signals(-result.returncode).name
                         if result.returncode < 0 else result.returncode)
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
        self.assertEqual(self.folder.history(), before)
        self.assert_only_the_history_file()

    @unittest.skipUnless(shutil.which("strace"), "needs strace to stop the program at a chosen system call")
    def test_killed_just_before_the_write_and_just_before_the_cut(self):
        # The longest ring first, so that the next text is shorter and the file is cut.
        for call, ring_after in [("pwrite64", "old"), ("ftruncate", "new")]:
            with self.subTest(call):
                with open(self.folder.history_path, "wb") as f:
                    f.write(b"-2147483648 -2147483648 -2147483648 9")
                result = run_program(self.folder.path, typed=b"0\n9\n", argv=[
                    "strace", "-f", "-qq", "-o", "/dev/null", f"-etrace={call}",
                    f"-einject={call}:signal=SIGKILL", PROGRAM])
                # strace's own status: the program died by SIGKILL.
                self.assertNotEqual(result.returncode, 0)
                ring = ring_of(self.folder.history())
                if ring_after == "old":
                    self.assertEqual(ring, (-2147483648, -2147483648, -2147483648, 9))
                else:
                    # Index 9 raised to 10, whose slot is 1.
                    self.assertEqual((ring[0], ring[2], ring[3]), (-2147483648, -2147483648, 10))
                    self.assertIn(ring[1], range(10))
                self.assert_only_the_history_file()

    def test_sigterm_at_random_moments(self):
        generator = random.Random(20261221)
        typed = b"0\n999999\n" + b"\n" * 2000
        for run in range(300):
            process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, cwd=self.folder.path,
                                       env=terminal_env("C.UTF-8"))
            writer = threading.Thread(target=self.feed, args=(process, typed))
            writer.start()
            time.sleep(generator.uniform(0.0, 0.06))
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)
            writer.join()
            content = self.folder.history()
            self.assertIsNotNone(ring_of(content), f"run {run}: {content!r}")
            self.assert_only_the_history_file()

    @staticmethod
    def feed(process, typed):
        try:
            process.stdin.write(typed)
            process.stdin.close()
        except BrokenPipeError:
            pass


def numbers_in(content):
    """The whitespace-separated words of a file, as another tool's reader sees them."""
    return content.split()


class Copies(unittest.TestCase):
    def test_eight_copies_of_a_two_number_range_all_draw_and_readers_see_whole_rings(self):
        folder = Folder(b"-2147483648 -2147483648 -2147483648 9")
        self.addCleanup(folder.remove)
        locked_reads = []
        unlocked_reads = []
        running = threading.Event()
        running.set()

        def read_under_shared_lock():
            while running.is_set():
                with open(folder.history_path, "rb") as f:
                    fcntl.flock(f, fcntl.LOCK_SH)
                    locked_reads.append(f.read())

        def read_unlocked():
            while running.is_set():
                with open(folder.history_path, "rb") as f:
                    unlocked_reads.append(f.read())

        readers = [threading.Thread(target=read_under_shared_lock), threading.Thread(target=read_unlocked)]
        for reader in readers:
            reader.start()
        typed = b"0\n1\n" + b"\n" * 79
        try:
            processes = [subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, cwd=folder.path, env=terminal_env())
                         for _ in range(8)]
            # All input at once, so that the copies draw at the same time.
            for process in processes:
                process.stdin.write(typed)
                process.stdin.close()
            # Each copy writes a few kilobytes, well within a pipe's buffer.
            outputs = []
            for process in processes:
                with process.stdout, process.stderr:
                    outputs.append((process.stdout.read(), process.stderr.read(), process.wait(timeout=240)))
        finally:
            running.clear()
            for reader in readers:
                reader.join()
        shown = 0
        for stdout, stderr, status in outputs:
            self.assertEqual(status, 0)
            self.assertEqual(stderr, b"")
            self.assertNotIn(FAILED, stdout)
            shown += len(NUMBER_SHOWN.findall(stdout))
        self.assertEqual(shown, 8 * 80)
        self.assertGreater(len(locked_reads), 100)
        self.assertGreater(len(unlocked_reads), 100)
        self.assertEqual([r for r in locked_reads if not WELL_FORMED.match(r)], [])
        # Between a rewrite's write and its cut, spaces stand over the old bytes.
        self.assertEqual([r for r in unlocked_reads
                          if len(numbers_in(r)) != 4 or not WELL_FORMED.match(b" ".join(numbers_in(r)))], [])
        # An index above 6 never wraps: every attempt of every copy raised it
        # once, so a ring overwritten by another copy would show as a smaller index.
        self.assertGreaterEqual(ring_of(folder.history())[3], 9 + shown)
        self.assertEqual(os.listdir(folder.path), [HISTORY])


FAULT_SHIM = os.environ.get("RAND_VAL_FAULT_SHIM", "")


@unittest.skipUnless(FAULT_SHIM, "RAND_VAL_FAULT_SHIM names no fault shim")
class FailingWrites(unittest.TestCase):
    """System calls on the history file that fail, as on a full disk or a
    failing network or FUSE file system: a request either leaves the new
    ring and shows its number, or leaves the old ring, byte for byte, and
    reports the failure."""

    OLD = b"-2147483648 -2147483648 -2147483648 9"

    def run_with_faults(self, faults, old=OLD):
        folder = Folder(old)
        self.addCleanup(folder.remove)
        env = terminal_env("C.UTF-8")
        env["LD_PRELOAD"] = FAULT_SHIM
        env["RAND_VAL_FAULTS"] = faults
        # The shim comes before a sanitizer's runtime in the list of libraries.
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        result = subprocess.run([PROGRAM], input=b"0\n9\n", capture_output=True, cwd=folder.path, env=env,
                                timeout=60)
        return result, folder

    def test_a_failed_write_or_cut_leaves_the_old_ring(self):
        # The old ring is longer than the new one (the file is cut), or
        # shorter (the file grows by spaces first).
        short = b"1 2 3 9"
        cases = [("pwrite=short,ENOSPC", self.OLD), ("pwrite=ENOSPC", self.OLD), ("pwrite=EIO", self.OLD),
                 ("pwrite=short,short,EIO,short", self.OLD), ("ftruncate=EIO", self.OLD),
                 ("ftruncate=ENOSPC", self.OLD), ("pwrite=ENOSPC", short), ("pwrite=pass,ENOSPC", short),
                 ("pwrite=pass,short,EIO", short)]
        for faults, old in cases:
            with self.subTest(faults=faults, old=old):
                result, folder = self.run_with_faults(faults, old)
                self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
                self.assertEqual(folder.history(), old)

    def test_short_writes_that_go_on_give_the_new_ring(self):
        result, folder = self.run_with_faults("pwrite=short,short,short")
        self.assertIsNotNone(NUMBER_SHOWN.search(result.stdout), result.stdout[-200:])
        self.assertIsNotNone(WELL_FORMED.match(folder.history()))
        self.assertEqual(ring_of(folder.history())[3], 10)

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
    def test_an_outside_sigalrm_during_the_lock_wait_ends_the_program_as_at_any_moment(self):
        folder = Folder(b"1 2 3 9")
        self.addCleanup(folder.remove)
        with open(folder.history_path, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, cwd=folder.path, env=terminal_env())
            process.stdin.write(b"0\n9\n")
            process.stdin.close()
            time.sleep(0.3)
            process.send_signal(signal.SIGALRM)
            try:
                status = process.wait(timeout=1.0)
            finally:
                process.kill()
                process.wait()
        self.assertEqual(status, -signal.SIGALRM)
        self.assertEqual(folder.history(), b"1 2 3 9")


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
        result = run_program(self.folder, argv=(self.program,), preexec_fn=as_user(NOBODY, [SHARED_GROUP]))
        self.assertTrue(result.stdout.endswith(FAILED), result.stdout[-200:])
        with open(self.notes, "rb") as f:
            self.assertEqual(f.read(), b"important notes")

        os.unlink(os.path.join(self.folder, HISTORY))
        with open(self.notes, "wb") as f:
            f.write(b"1 2 3 9")
        self.make_link(NOBODY)
        result = run_program(self.folder, argv=(self.program,), preexec_fn=as_user(NOBODY, [SHARED_GROUP]))
        self.assertIsNotNone(NUMBER_SHOWN.search(result.stdout), result.stdout[-200:])
        with open(self.notes, "rb") as f:
            self.assertEqual(ring_of(f.read())[3], 10)


if __name__ == "__main__":
    unittest.main()
