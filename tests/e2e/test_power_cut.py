"""The history file through a power cut: after a request's rewrite, what the
disk holds at any moment reads as the old ring or the new one.

A power cut is staged on a loop-mounted file system. The old file is written
and made durable, the program draws one number in the mounted folder, and
then one half of the write-back is forced while the other is not:
- the metadata without the data: an fsync of another, new file commits the
  ext4 journal or forces the XFS log, with the file's new length on the disk
  and its data still dirty in memory;
- the data without the metadata: sync_file_range writes the file's data
  pages, with no journal commit or log force.
The image is then copied (the disk at the moment of the cut), the copy is
mounted (its journal replayed, as after a reboot) and the file is read.
"""

import contextlib
import ctypes
import os
import shutil
import subprocess
import tempfile
import unittest

from support import HISTORY, ring_of, require_program, run_piped

# name: mkfs, mount options, image size in MiB (mkfs.xfs's smallest is 300),
# mount options of the copy
FILE_SYSTEMS = {
    "ext4 writeback": (["mkfs.ext4", "-q", "-F", "-b", "4096"], "data=writeback,commit=1", 64, ""),
    "XFS": (["mkfs.xfs", "-q", "-f"], "", 300, "nouuid"),
}

# name: the old file, the range typed; the program's own texts are 7 to 47
# bytes, so each old length makes one kind of rewrite.
CONTENTS = {
    "written over, shorter": (b"100000 200000 300000 5".ljust(48), b"0\n9\n"),
    "written over, same length": (b"1 2 3 4", b"0\n9\n"),
    "grows": (b"1 2 3 4", b"100000\n999999\n"),
    "longer than a sector, cut": (b"\n" * 4000 + b"100000 200000 300000 5", b"0\n9\n"),
}

libc = ctypes.CDLL(None, use_errno=True)
libc.sync_file_range.argtypes = [ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong, ctypes.c_uint]
libc.syncfs.argtypes = [ctypes.c_int]
SYNC_FILE_RANGE_WAIT_AND_WRITE = 1 | 2 | 4


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip()


@contextlib.contextmanager
def loop_mount(image, folder, fstype, options):
    device = run("losetup", "--find", "--show", image)
    try:
        os.makedirs(folder, exist_ok=True)
        run("mount", "-t", fstype, *(["-o", options] if options else []), device, folder)
        try:
            yield folder
        finally:
            run("umount", folder)
    finally:
        run("losetup", "--detach", device)


def write_durably(path, data):
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        os.write(fd, data)
        os.fsync(fd)
        if libc.syncfs(fd) != 0:
            raise OSError(ctypes.get_errno(), "syncfs")
    finally:
        os.close(fd)


def metadata_without_data(folder, path, serial):
    fd = os.open(os.path.join(folder, "commit-%d" % serial), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        os.write(fd, b"x")
        os.fsync(fd)
    finally:
        os.close(fd)


def data_without_metadata(folder, path, serial):
    # With commit=1, ext4 may still commit on its own: that can only hide a
    # fault, never make one up.
    fd = os.open(path, os.O_RDONLY)
    try:
        if libc.sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_AND_WRITE) != 0:
            raise OSError(ctypes.get_errno(), "sync_file_range")
    finally:
        os.close(fd)


CUTS = {"the metadata without the data": metadata_without_data,
        "the data without the metadata": data_without_metadata}


class PowerCut(unittest.TestCase):
    def setUp(self):
        require_program(self)
        if os.geteuid() != 0:
            self.skipTest("needs root for loop devices and mounts")
        if not os.path.exists("/dev/loop-control") or shutil.which("losetup") is None:
            self.skipTest("needs loop devices (/dev/loop-control) and losetup")
        self.work = tempfile.mkdtemp(prefix="rand_val_power_cut_")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.mounted = contextlib.ExitStack()
        self.addCleanup(self.mounted.close)

    def file_system(self, name):
        mkfs, options, mib, _ = FILE_SYSTEMS[name]
        if shutil.which(mkfs[0]) is None:
            self.skipTest(f"{mkfs[0]} is missing (Debian's xfsprogs or e2fsprogs)")
        image = os.path.join(self.work, name.replace(" ", "_") + ".img")
        with open(image, "wb") as f:
            f.truncate(mib << 20)
        run(*mkfs, image)
        folder = self.mounted.enter_context(loop_mount(image, image[:-4], name.split()[0].lower(), options))
        return image, folder

    def test_the_file_after_a_cut_reads_as_the_old_ring_or_the_new(self):
        serial = 0
        for fs in FILE_SYSTEMS:
            image, folder = self.file_system(fs)
            path = os.path.join(folder, HISTORY)
            for content, (old, typed) in CONTENTS.items():
                for cut_name, cut in CUTS.items():
                    with self.subTest(file_system=fs, content=content, cut=cut_name):
                        write_durably(path, old)
                        result = run_piped(folder, typed)
                        self.assertEqual(result.returncode, 0, result.stdout[-200:])
                        with open(path, "rb") as f:
                            new = ring_of(f.read())
                        old_ring = ring_of(old)
                        self.assertNotEqual(new, old_ring)
                        serial += 1
                        cut(folder, path, serial)
                        copy = os.path.join(self.work, "copy.img")
                        run("cp", "--sparse=always", image, copy)
                        try:
                            with loop_mount(copy, os.path.join(self.work, "copy"), fs.split()[0].lower(),
                                            FILE_SYSTEMS[fs][3]) as seen:
                                with open(os.path.join(seen, HISTORY), "rb") as f:
                                    after_cut = f.read()
                        finally:
                            os.unlink(copy)
                        self.assertIn(ring_of(after_cut), (old_ring, new), after_cut[-80:])


if __name__ == "__main__":
    unittest.main()
