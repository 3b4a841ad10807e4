"""The Debian source package: debian/ agrees with the project, and, in a tree
that makes the packages, dpkg-buildpackage builds the source and binary
packages from a clean copy of the sources, lintian passes them, and its .deb
holds what cpack's holds.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_packages import DEB_NAME, SOURCE_DIR, VERSION, control_fields, one_package, tool

DPKG_BUILDPACKAGE = tool("RAND_VAL_DPKG_BUILDPACKAGE")
LINTIAN = tool("RAND_VAL_LINTIAN")
OBJDUMP = tool("RAND_VAL_OBJDUMP")
MAINTAINER = os.environ.get("RAND_VAL_MAINTAINER", "")

# What dpkg-buildpackage's .deb holds beside cpack's, each with its reason.
ONLY_IN_DPKG_DEB = {
    # dpkg-deb puts the tree's root folder in data.tar as a member; cpack
    # starts at ./usr/.
    ("d", "drwxr-xr-x", "root/root", "./"),
}
# The control fields that may differ, each with its reason.
FIELDS_APART = {
    # dpkg-buildflags' hardening makes the program larger than cpack's.
    "Installed-Size",
}


def read_source(name):
    with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as file:
        return file.read()


def deb_entries(deb):
    """(type, mode, owner, path) of each member of the package's data."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True,
                             text=True, timeout=60).stdout
    entries = set()
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        entries.add((mode[0], mode, owner, path))
    return entries


class DebianSourceTest(unittest.TestCase):
    def test_changelog_names_the_projects_version_and_maintainer(self):
        changelog = read_source("debian/changelog")
        latest = re.match(r"(\S+) \((\S+)\) [^;]+; urgency=\w+\n\n(?:  .*\n|\n)+ -- (.+?)  (.+)\n", changelog)
        self.assertIsNotNone(latest, changelog)
        self.assertEqual(latest.group(1, 2, 3), (DEB_NAME, VERSION, MAINTAINER))
        control = read_source("debian/control")
        self.assertIn(f"\nMaintainer: {MAINTAINER}\n", control)
        self.assertTrue(control.startswith(f"Source: {DEB_NAME}\n"))

    def test_build_dependencies_are_among_the_setups_packages(self):
        # setup/packages.txt installs what the builds need; a package that
        # debian/control names and it lacks would be missing on a fresh machine.
        depends = re.search(r"^Build-Depends: (.+)$", read_source("debian/control"), re.M).group(1)
        named = {re.match(r"[\w.+-]+", part.strip()).group(0) for part in depends.split(",")}
        listed = {line.split()[1] for line in read_source("setup/packages.txt").splitlines()
                  if line.strip() and not line.startswith("#")}
        # debhelper provides debhelper-compat.
        self.assertEqual({"debhelper" if name == "debhelper-compat" else name for name in named} - listed, set())

    def test_description_states_the_promised_figures(self):
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
        from promised_figures import PROMISED
        description = read_source("debian/control").split("\nDescription: ", 1)[1]
        for figure in re.findall(r"\d{1,3}(?:,\d{3})+", description):
            self.assertIn(figure, PROMISED.values())


class DebianBuildTest(unittest.TestCase):
    """dpkg-buildpackage -us -uc in a copy of the sources without the
    build trees, as a clean clone has them."""

    @classmethod
    def setUpClass(cls):
        cls.output = tempfile.mkdtemp(prefix="rand_val_debian_")
        cls.addClassCleanup(shutil.rmtree, cls.output, ignore_errors=True)
        cls.source = os.path.join(cls.output, DEB_NAME)
        shutil.copytree(SOURCE_DIR, cls.source, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "work", "obj-*", "__pycache__"))
        cls.build = DPKG_BUILDPACKAGE and subprocess.run(
            [DPKG_BUILDPACKAGE, "-us", "-uc", "-jauto"], cwd=cls.source, stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=600)

    def setUp(self):
        self.assertTrue(DPKG_BUILDPACKAGE, "no dpkg-buildpackage (Debian's dpkg-dev)")
        self.assertEqual(self.build.returncode, 0, self.build.stdout[-6000:] + self.build.stderr[-6000:])

    def made(self, pattern):
        matches = glob.glob(os.path.join(self.output, pattern))
        self.assertEqual(len(matches), 1, f"{pattern}: {matches}")
        return matches[0]

    def test_builds_the_source_and_binary_packages_that_lintian_passes(self):
        changes = self.made(f"{DEB_NAME}_{VERSION}_*.changes")
        with open(changes, encoding="utf-8") as file:
            listed = re.findall(r"^ [0-9a-f]{40} \d+ (\S+)$", file.read(), re.MULTILINE)
        self.assertLessEqual({f"{DEB_NAME}_{VERSION}.dsc", f"{DEB_NAME}_{VERSION}.tar.xz",
                              os.path.basename(self.made(f"{DEB_NAME}_{VERSION}_*.deb"))}, set(listed))
        self.assertTrue(LINTIAN, "no lintian (Debian's lintian package)")
        result = subprocess.run([LINTIAN, "--fail-on", "error,warning", "--tag-display-limit", "0", changes],
                                capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)], [])

    def test_deb_holds_the_files_of_cpacks(self):
        ours = deb_entries(self.made(f"{DEB_NAME}_{VERSION}_*.deb"))
        cpacks = deb_entries(one_package(f"{DEB_NAME}_{VERSION}_*.deb"))
        self.assertEqual((ours - cpacks, cpacks - ours), (ONLY_IN_DPKG_DEB, set()))

    def test_deb_has_cpacks_control_fields(self):
        ours = control_fields(self.made(f"{DEB_NAME}_{VERSION}_*.deb"))
        cpacks = control_fields(one_package(f"{DEB_NAME}_{VERSION}_*.deb"))
        for name in FIELDS_APART:
            ours.pop(name)
            cpacks.pop(name)
        self.assertEqual(ours, cpacks)

    def test_program_holds_the_busy_loop_as_the_release_build_does(self):
        # Built with dpkg-buildflags' hardening beside the project's own
        # flags; before dh_strip, with the loop's symbol.
        programs = glob.glob(os.path.join(self.source, "obj-*", "bin", "rand_val"))
        self.assertEqual(len(programs), 1, programs)
        result = subprocess.run(
            [sys.executable, "-m", "unittest", "test_loop_placement"], cwd=os.path.join(SOURCE_DIR, "tests", "binary"),
            env=dict(os.environ, RAND_VAL_BINARIES=programs[0], RAND_VAL_OBJDUMP=OBJDUMP),
            capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
