"""What a user gets from an install or a package: the manual page, the tree
that `cmake --install` makes, the Debian package (also installed with dpkg
and started from PATH), the Linux .tar.gz and the Windows .zip; and what a
newcomer runs first: start.sh, the set-up's package installer, configuring.

CTest passes the build's facts in RAND_VAL_* variables (tests/package/
CMakeLists.txt); the package tests need the packages that the release
workflow's cpack step made.
"""

import concurrent.futures
import glob
import gzip
import os
import re
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

def tool(variable):
    """The path CMake found for a tool, or "" where it found none."""
    path = os.environ.get(variable, "")
    return "" if path.endswith("NOTFOUND") else path


SOURCE_DIR = os.environ.get("RAND_VAL_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("RAND_VAL_BUILD_DIR", "")
VERSION = os.environ.get("RAND_VAL_VERSION", "")
CMAKE = os.environ.get("RAND_VAL_CMAKE", "cmake")
GROFF = tool("RAND_VAL_GROFF")
PACKAGE_DIR = os.environ.get("RAND_VAL_PACKAGE_DIR", "")
DEB_NAME = os.environ.get("RAND_VAL_DEB_NAME", "")
TGZ_NAME = os.environ.get("RAND_VAL_TGZ_NAME", "")
ZIP_NAME = os.environ.get("RAND_VAL_ZIP_NAME", "")
MINGW_OBJDUMP = tool("RAND_VAL_MINGW_OBJDUMP")
LINTIAN = tool("RAND_VAL_LINTIAN")
DOC = "share/doc/rand-val"

STARTER_RING = b"-2147483648 -2147483648 -2147483648 2"
# The PATH a login shell of a fresh Debian system has.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def temporary_folder(test):
    folder = tempfile.mkdtemp(prefix="rand_val_package_")
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder


def install_into(staging):
    """The build installed into the staging folder, as a package would put it
    under /usr."""
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", staging], check=True, capture_output=True, timeout=120)


def assert_hands_out_a_number(test, command, path=SYSTEM_PATH):
    """Runs the tool with piped bounds in a folder holding the starter ring
    and checks that a number in the range comes out and is written back."""
    folder = temporary_folder(test)
    history = os.path.join(folder, "rand_val_info.txt")
    with open(history, "wb") as file:
        file.write(STARTER_RING)
    result = subprocess.run(
        command, input=b"1 6\n", cwd=folder, capture_output=True, timeout=60,
        env={"PATH": path, "LC_ALL": "C"})
    test.assertEqual(result.returncode, 0, result.stderr)
    numbers = re.findall(rb"\n\n(-?\d+)\n\n", result.stdout)
    test.assertEqual(len(numbers), 1, result.stdout)
    number = int(numbers[0])
    test.assertTrue(1 <= number <= 6, number)
    with open(history, "rb") as file:
        ring = [int(field) for field in file.read().split()]
    test.assertEqual(len(ring), 4)
    test.assertIn(number, ring[:3])


def one_package(pattern):
    matches = glob.glob(os.path.join(PACKAGE_DIR, pattern))
    if len(matches) != 1:
        raise AssertionError(
            f"expected one {pattern} in {PACKAGE_DIR} (made by `cmake --workflow --preset release`), "
            f"found {matches}")
    return matches[0]


def made_document(name, build_dir=BUILD_DIR):
    """A document as the build made it from docs/user (cmake/documents.cmake)."""
    with open(os.path.join(build_dir, "documents", name), "rb") as file:
        return file.read()


def configured_manual_page(lang=""):
    return made_document(os.path.join(lang, "rand_val.1"))


def shipped_documents():
    """The measured figures and their pictures, as the Linux packages ship
    them: their paths under the documents' folder."""
    pictures = sorted(os.path.relpath(path, os.path.join(SOURCE_DIR, "docs"))
                      for path in glob.glob(os.path.join(SOURCE_DIR, "docs", "measurements", "*.svg")))
    return ["measurements.md", *pictures]


def linux_tree_files(prefix=""):
    return sorted([f"{prefix}bin/rand_val", f"{prefix}{DOC}/LICENSE", f"{prefix}{DOC}/README.md",
                   f"{prefix}{DOC}/README.ja.md", f"{prefix}{DOC}/changelog.gz", f"{prefix}{DOC}/copyright",
                   f"{prefix}{DOC}/examples/rand_val_info.txt", f"{prefix}share/man/man1/rand_val.1",
                   f"{prefix}share/locale/ja/LC_MESSAGES/rand_val.mo", f"{prefix}share/man/ja/man1/rand_val.1",
                   f"{prefix}share/bash-completion/completions/rand_val",
                   *(f"{prefix}{DOC}/{name}" for name in shipped_documents())])


def assert_documents_as_shipped(test, doc):
    """The installed read-mes are the user's, made from docs/user, with no
    build instructions, and every link of the shipped documents leads to a
    file beside them; the measured figures are as the build made them for
    an installed system, their pictures the source's own bytes."""
    for name in ("README.md", "README.ja.md", "measurements.md"):
        with open(os.path.join(doc, name), "rb") as file:
            shipped = file.read()
        test.assertEqual(shipped, made_document(name), name)
        text = shipped.decode("utf-8")
        for words in ("cmake", "start.sh", "docs/", "build/"):
            test.assertNotIn(words, text, name)
    for name in ("README.md", "README.ja.md"):
        with open(os.path.join(doc, name), encoding="utf-8") as file:
            text = file.read()
        test.assertIn("\ncp /usr/share/doc/rand-val/examples/rand_val_info.txt .\nrand_val\n", text)
        test.assertIn("`man rand_val`", text)
    pictures = [path for path in shipped_documents() if path.endswith(".svg")]
    for name in pictures:
        with open(os.path.join(doc, name), "rb") as shipped, \
                open(os.path.join(SOURCE_DIR, "docs", name), "rb") as source:
            test.assertEqual(shipped.read(), source.read(), name)
    targets = []
    for name in ("README.md", "README.ja.md", "measurements.md"):
        with open(os.path.join(doc, name), encoding="utf-8") as file:
            for target in re.findall(r"\]\(([^)\s]+)\)", file.read()):
                if not re.match(r"[a-z]+:|#", target):
                    targets.append(target)
                    path = os.path.normpath(os.path.join(doc, os.path.dirname(name), target.split("#")[0]))
                    test.assertTrue(os.path.isfile(path), f"{name} links to {target}, which is not shipped")
    # The read-me's link and every picture: the check above saw them.
    test.assertLessEqual(set(shipped_documents()), set(targets))


class InstalledTreeTest(unittest.TestCase):
    def test_install_into_a_staging_folder(self):
        staging = temporary_folder(self)
        install_into(staging)
        files = sorted(os.path.relpath(os.path.join(folder, name), staging)
                       for folder, _, names in os.walk(staging) for name in names)
        self.assertEqual(files, linux_tree_files())
        program = os.path.join(staging, "bin", "rand_val")
        self.assertTrue(os.stat(program).st_mode & stat.S_IXOTH)
        for lang in ("", "ja"):
            with open(os.path.join(staging, "share/man", lang, "man1/rand_val.1"), "rb") as file:
                self.assertEqual(file.read(), configured_manual_page(lang))
        assert_documents_as_shipped(self, os.path.join(staging, DOC))
        with open(os.path.join(staging, DOC, "examples/rand_val_info.txt"), "rb") as file:
            self.assertEqual(file.read(), STARTER_RING)
        assert_hands_out_a_number(self, [program])


class ConfigureTest(unittest.TestCase):
    """A tree asked to test fails to configure where a test would be left
    out, and says what to install; only an option leaves the tests out. A
    catalog out of step with the code's messages fails the build."""

    def configure(self, *options):
        return subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", temporary_folder(self), *options],
                              capture_output=True, text=True, timeout=300)

    def test_what_is_missing_is_named(self):
        # Each tree configured side by side: options, and what the failure
        # names (None: configuring must succeed).
        missing = [(["-DGTEST_SOURCE_DIR=/nonexistent"], "googletest package"),
                   (["-DPython3_EXECUTABLE=/nonexistent/python3"], "python3"),
                   (["-DGROFF_PROGRAM=/nonexistent/groff"], "groff-base"),
                   (["-DPANDOC_PROGRAM=/nonexistent/pandoc", "-DPO4A_TRANSLATE_PROGRAM=/nonexistent/po4a-translate"],
                    "pandoc po4a")]
        left_out = [(["-DGTEST_SOURCE_DIR=/nonexistent", "-DRAND_VAL_TESTS=OFF"], None),
                    (["-DPython3_EXECUTABLE=/nonexistent/python3", "-DRAND_VAL_E2E_TESTS=OFF",
                      "-DRAND_VAL_DOCUMENTS=OFF"], None),
                    (["-DGROFF_PROGRAM=/nonexistent/groff", "-DRAND_VAL_E2E_TESTS=OFF"], None),
                    (["-DPANDOC_PROGRAM=/nonexistent/pandoc", "-DRAND_VAL_DOCUMENTS=OFF"], None)]
        # Every missing package in one message, in a tree that checks packages
        # (this machine may lack more of them than are hidden here).
        all_at_once = (["-DRAND_VAL_PACKAGE_CHECKS=ON", "-DRAND_VAL_WINDOWS_PACKAGE=ON",
                        "-DLINTIAN_PROGRAM=/nonexistent/lintian", "-DDPKG_SHLIBDEPS_PROGRAM=/nonexistent/dpkg-shlibdeps",
                        "-DMINGW_OBJDUMP_PROGRAM=/nonexistent/objdump"], "every package")
        cases = missing + left_out + [all_at_once]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(lambda case: self.configure(*case[0]), cases))
        for (options, named), result in zip(cases, results):
            with self.subTest(options=options):
                if named is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    continue
                self.assertNotEqual(result.returncode, 0, result.stdout)
                if (options, named) == all_at_once:
                    found = re.search(r"install Debian's ([^(]*) \(", " ".join(result.stderr.split()))
                    self.assertIsNotNone(found, result.stderr)
                    self.assertLessEqual({"lintian", "dpkg-dev", "binutils-mingw-w64-x86-64"},
                                         set(found.group(1).split()))
                else:
                    self.assertIn(named, " ".join(result.stderr.split()))

    def test_a_catalog_that_lacks_a_message_of_the_code_fails_the_build(self):
        # po/ja.po translating an old wording of a message that the code has
        # changed: the build stops there, at the message, rather than give a
        # Japanese program that shows it in English.
        tree = temporary_folder(self)
        source = os.path.join(tree, "source")
        shutil.copytree(SOURCE_DIR, source, ignore=shutil.ignore_patterns(".git", "build"))
        catalog = os.path.join(source, "po", "ja.po")
        with open(catalog, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text.count('\nmsgid "write error"\n'), 1)
        with open(catalog, "w", encoding="utf-8") as f:
            f.write(text.replace('\nmsgid "write error"\n', '\nmsgid "write failed"\n'))
        build = os.path.join(tree, "build")
        configured = subprocess.run([CMAKE, "-S", source, "-B", build, "-DRAND_VAL_TESTS=OFF", "-DRAND_VAL_BENCH=OFF",
                                     "-DRAND_VAL_E2E_TESTS=OFF", "-DRAND_VAL_DOCUMENTS=OFF"],
                                    capture_output=True, text=True, timeout=300)
        self.assertEqual(configured.returncode, 0, configured.stderr)
        built = subprocess.run([CMAKE, "--build", build, "--target", "rand_val_catalog"], capture_output=True,
                               text=True, timeout=300)
        self.assertNotEqual(built.returncode, 0, built.stdout[-2000:])
        self.assertIn("this message is used but not defined", built.stdout + built.stderr)


def run_as_nobody(command, **options):
    """Runs the command as a user other than root, as a newcomer would."""
    if os.geteuid() == 0:
        options.update(user=65534, group=65534, extra_groups=[])
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **options)


class SetupTest(unittest.TestCase):
    """setup/install_packages.sh, which start.sh, test.sh and .ci/run call:
    where nothing is missing it does nothing; where something is and it may
    not install, it names every missing package in one line and fails."""

    def setUp(self):
        # A copy that any user can read, beside its package list.
        self.setup = os.path.join(temporary_folder(self), "setup")
        shutil.copytree(os.path.join(SOURCE_DIR, "setup"), self.setup)
        for folder in (os.path.dirname(self.setup), self.setup):
            os.chmod(folder, 0o755)
        self.script = os.path.join(self.setup, "install_packages.sh")

    def test_names_every_missing_package_in_one_line(self):
        # A PATH without the build tools, as on a fresh Debian system: only
        # `id`, for the check of root.
        tools = os.path.join(os.path.dirname(self.setup), "bin")
        os.makedirs(tools)
        os.chmod(tools, 0o755)
        os.symlink(shutil.which("id"), os.path.join(tools, "id"))
        for purposes, named, not_named in [(["start"], ["cmake", "g++", "make"],
                                            ["python3", "groff-base", "pandoc", "po4a"]),
                                           (["start", "test"],
                                            ["cmake", "g++", "make", "python3", "groff-base", "pandoc", "po4a"],
                                            [])]:
            with self.subTest(purposes=purposes):
                result = run_as_nobody(["/bin/sh", self.script, "test.sh", *purposes],
                                       env={"PATH": tools, "LC_ALL": "C"})
                self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("test.sh: missing "), lines[0])
                words = lines[0].replace(";", " ").split()
                for package in named:
                    self.assertIn(package, words)
                for package in not_named:
                    self.assertNotIn(package, words)

    def test_does_nothing_where_nothing_is_missing(self):
        # This machine builds and tests, so it has what start and test need,
        # where any user finds it.
        result = run_as_nobody(["/bin/sh", self.script, "test.sh", "start", "test"],
                               env={"PATH": os.environ["PATH"], "LC_ALL": "C"})
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))


class StartScriptTest(unittest.TestCase):
    """start.sh in a copy of the sources: a failed build shows its errors; a
    later start does not configure again, keeps an existing history file and
    makes the starter one only where none exists."""

    def test_shows_build_errors_then_starts_without_configuring_again(self):
        copy = os.path.join(temporary_folder(self), "rand_val")
        shutil.copytree(SOURCE_DIR, copy, symlinks=True,
                        ignore=shutil.ignore_patterns(".git", "build", "work"))
        main = os.path.join(copy, "src", "console", "main.cpp")
        with open(main, "rb") as file:
            main_source = file.read()
        with open(main, "ab") as file:
            file.write(b"\nint broken_on_purpose = undeclared_name_in_main;\n")
        environment = dict(os.environ, LC_ALL="C")

        failed = subprocess.run(["sh", "start.sh"], cwd=copy, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=600, env=environment)
        self.assertNotEqual(failed.returncode, 0)
        self.assertIn(b"undeclared_name_in_main", failed.stderr)
        self.assertIn(b"main.cpp", failed.stderr)
        self.assertFalse(os.path.exists(os.path.join(copy, "work")))

        cache = os.path.join(copy, "build", "program", "CMakeCache.txt")
        cache_written = os.stat(cache).st_mtime_ns
        with open(main, "wb") as file:
            file.write(main_source)
        os.makedirs(os.path.join(copy, "work"))
        history = os.path.join(copy, "work", "rand_val_info.txt")
        with open(history, "wb") as file:
            file.write(b"1 2 3 4")
        started = subprocess.run(["sh", "start.sh"], cwd=copy, input=b"10 10\n",
                                 capture_output=True, timeout=600, env=environment)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertIn(b"\n\n10\n\n", started.stdout)
        self.assertEqual(os.stat(cache).st_mtime_ns, cache_written)
        with open(history, "rb") as file:
            self.assertEqual(file.read(), b"1 2 10 5")

        os.remove(history)
        started = subprocess.run(["sh", "start.sh"], cwd=copy, input=b"7 7\n",
                                 capture_output=True, timeout=600, env=environment)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.assertIn(b"\n\n7\n\n", started.stdout)
        with open(history, "rb") as file:
            # The new ring, padded to the starter ring's length.
            self.assertEqual(file.read(), b"7 -2147483648 -2147483648 3".ljust(len(STARTER_RING)))


def control_fields(deb):
    text = subprocess.run(["dpkg-deb", "-f", deb], check=True, capture_output=True,
                          text=True, timeout=60).stdout
    fields = {}
    # cpack ends its control file with an empty line.
    for line in filter(None, text.splitlines()):
        if line.startswith(" "):
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def package_is_installed(name):
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", name],
                            capture_output=True, text=True)
    return result.returncode == 0 and result.stdout == "installed"


class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        self.deb = one_package(f"{DEB_NAME}_{VERSION}_*.deb")

    def test_control_fields(self):
        fields = control_fields(self.deb)
        architecture = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                      capture_output=True, text=True).stdout.strip()
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         (DEB_NAME, VERSION, architecture))
        self.assertRegex(fields["Maintainer"], r"^The rand_val project <[^<>@]+@[^<>@]+>$")
        self.assertEqual(fields["Section"], "utils")
        summary, _, long_description = fields["Description"].partition("\n")
        self.assertIn("random integers", summary)
        for words in ["rand_val_info.txt", "refused draws included", "come straight back", "uneven",
                      "near the lower bound plus that time", "On Windows, small ranges are biased"]:
            self.assertIn(words, " ".join(long_description.split()))
        # Found by dpkg-shlibdeps in the program itself, with the least version.
        self.assertRegex(fields["Depends"], r"(^|, )libc6 \(>= [0-9.]+\)(,|$)")

    def test_lintian_finds_no_error_or_warning(self):
        self.assertTrue(LINTIAN, "no lintian (Debian's lintian package)")
        result = subprocess.run([LINTIAN, "--tag-display-limit", "0", self.deb], capture_output=True, text=True,
                                timeout=600)
        found = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(found, [], result.stdout + result.stderr)

    def test_copyright_and_changelog(self):
        unpacked = temporary_folder(self)
        subprocess.run(["dpkg-deb", "-x", self.deb, unpacked], check=True, timeout=60)
        doc = os.path.join(unpacked, "usr", DOC)
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as file:
            copyright_text = file.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("License: Expat", copyright_text)
        with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as file:
            licence = file.read()
        # The licence's own words, in the copyright file's indented form.
        body = licence.split("\n\n", 2)[2]
        self.assertIn(" " + " ".join(body.split()[:12]), " ".join(copyright_text.split()))
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as file:
            changelog = file.read()
        self.assertTrue(changelog.startswith(f"{DEB_NAME} ({VERSION}) "), changelog)
        fields = control_fields(self.deb)
        self.assertIn(f" -- {fields['Maintainer']}  ", changelog)

    def test_lists_the_program_the_manual_page_and_the_documents(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True,
                                 text=True, timeout=60).stdout
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            if mode.startswith("-"):
                files[path] = (mode, owner)
        # The tree's files, but the licence, which is in the copyright file,
        # and the manual pages, gzip-compressed.
        pages = ("share/man/man1/rand_val.1", "share/man/ja/man1/rand_val.1")
        expected = {f"./usr/{path}": ("-rw-r--r--", "root/root") for path in linux_tree_files()
                    if path != f"{DOC}/LICENSE" and path not in pages}
        for page in pages:
            expected[f"./usr/{page}.gz"] = ("-rw-r--r--", "root/root")
        expected["./usr/bin/rand_val"] = ("-rwxr-xr-x", "root/root")
        self.assertEqual(files, expected)
        unpacked = temporary_folder(self)
        subprocess.run(["dpkg-deb", "-x", self.deb, unpacked], check=True, timeout=60)
        for lang in ("", "ja"):
            with gzip.open(os.path.join(unpacked, "usr/share/man", lang, "man1/rand_val.1.gz")) as file:
                self.assertEqual(file.read(), configured_manual_page(lang))
        assert_documents_as_shipped(self, os.path.join(unpacked, "usr", DOC))

    def test_installs_and_runs_from_path(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg -i needs root")
        was_installed = package_is_installed(DEB_NAME)
        result = subprocess.run(["dpkg", "-i", self.deb], capture_output=True, text=True,
                                timeout=300)
        if not was_installed:
            self.addCleanup(subprocess.run, ["dpkg", "--purge", DEB_NAME], capture_output=True,
                            timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(package_is_installed(DEB_NAME))
        self.assertEqual(shutil.which("rand_val", path=SYSTEM_PATH), "/usr/bin/rand_val")
        assert_hands_out_a_number(self, ["rand_val"])
        # A first run as the manual page's EXAMPLES gives it, in an empty folder.
        folder = temporary_folder(self)
        first_run = subprocess.run(
            ["sh", "-c", "cp /usr/share/doc/rand-val/examples/rand_val_info.txt . && printf '1 6\\n' | rand_val"],
            cwd=folder, capture_output=True, timeout=60, env={"PATH": SYSTEM_PATH, "LC_ALL": "C"})
        self.assertEqual(first_run.returncode, 0, first_run.stderr)
        self.assertRegex(first_run.stdout, rb"\n\n[1-6]\n\n")
        if shutil.which("man", path=SYSTEM_PATH):
            for options, page in [([], "/usr/share/man/man1/rand_val.1.gz"),
                                  (["-L", "ja"], "/usr/share/man/ja/man1/rand_val.1.gz")]:
                found = subprocess.run(["man", "-w", *options, "rand_val"], capture_output=True, text=True,
                                       env={"PATH": SYSTEM_PATH}, timeout=60)
                self.assertEqual(found.stdout.strip(), page)


class LinuxArchiveTest(unittest.TestCase):
    def test_holds_the_installed_tree_and_runs(self):
        archive = one_package(f"{TGZ_NAME}.tar.gz")
        with tarfile.open(archive) as tar:
            members = {member.name: member for member in tar.getmembers() if member.isfile()}
            self.assertEqual(sorted(members), linux_tree_files(f"{TGZ_NAME}/"))
            self.assertEqual(tar.extractfile(f"{TGZ_NAME}/{DOC}/examples/rand_val_info.txt").read(), STARTER_RING)
            self.assertEqual(members[f"{TGZ_NAME}/bin/rand_val"].mode & 0o777, 0o755)
            for lang in ("", "ja"):
                page = os.path.join(f"{TGZ_NAME}/share/man", lang, "man1/rand_val.1")
                self.assertEqual(tar.extractfile(page).read(), configured_manual_page(lang))
            unpacked = temporary_folder(self)
            tar.extractall(unpacked)
        assert_documents_as_shipped(self, os.path.join(unpacked, TGZ_NAME, DOC))
        assert_hands_out_a_number(self, [os.path.join(unpacked, TGZ_NAME, "bin", "rand_val")])


class WindowsZipTest(unittest.TestCase):
    def setUp(self):
        self.zip = zipfile.ZipFile(one_package(f"{ZIP_NAME}.zip"))
        self.addCleanup(self.zip.close)

    def read(self, name):
        return self.zip.read(f"{ZIP_NAME}/{name}")

    def test_holds_the_program_the_starter_ring_and_the_readme(self):
        files = sorted(info.filename for info in self.zip.infolist() if not info.is_dir())
        self.assertEqual(files, [f"{ZIP_NAME}/LICENSE.txt", f"{ZIP_NAME}/README.txt", f"{ZIP_NAME}/rand_val.exe",
                                 f"{ZIP_NAME}/rand_val_info.txt"])
        self.assertEqual(self.read("rand_val_info.txt"), STARTER_RING)
        with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as file:
            self.assertEqual(self.read("LICENSE.txt"), file.read().replace(b"\n", b"\r\n"))

    def test_readme_is_the_windows_trees_in_shift_jis_with_crlf_in_both_languages(self):
        # What Notepad and `type` both show on a Japanese Windows.
        readme = self.read("README.txt")
        self.assertEqual(readme, made_document("README.txt", os.path.join(BUILD_DIR, "windows")))
        self.assertFalse(readme.startswith((b"\xef\xbb\xbf", b"\xff\xfe")))
        self.assertNotRegex(readme, rb"[^\r]\n|\r[^\n]")
        text = readme.decode("cp932")
        self.assertTrue(text.startswith(f"rand_val {VERSION} (Windows)\r\n"))
        for words in ["━━ 日本語 ━━", "■ 終了コード", "━━ English ━━", "■ Exit status", STARTER_RING.decode(),
                      "refused draws included", "come straight back", "near the lower bound plus that time",
                      "small ranges are biased", "MIT (LICENSE.txt)"]:
            self.assertIn(words, " ".join(text.split()))

    def test_program_is_a_stripped_console_exe_needing_only_system_dlls(self):
        self.assertTrue(MINGW_OBJDUMP, "no x86_64-w64-mingw32-objdump (Debian's binutils-mingw-w64-x86-64)")
        folder = temporary_folder(self)
        program = os.path.join(folder, "rand_val.exe")
        with open(program, "wb") as file:
            file.write(self.read("rand_val.exe"))
        headers = subprocess.run([MINGW_OBJDUMP, "-p", "-h", program], check=True,
                                 capture_output=True, text=True, timeout=60).stdout
        self.assertIn("(Windows CUI)", headers)
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        # Windows' own, none of MinGW's runtime: advapi32 for the owner of a
        # link at the history file's name.
        self.assertEqual(dlls, {"advapi32.dll", "kernel32.dll", "msvcrt.dll"})
        self.assertNotIn(".debug", headers)
        self.assertIn("symbols stripped", headers)


if __name__ == "__main__":
    unittest.main()
