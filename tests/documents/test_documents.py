"""The documents a user reads, as the Linux build made them from docs/user:
README.md's part and the source agree, the figures they state are the
promised ones, a stale translation is named, the manual pages render
without a warning, the .zip's read-me has the bytes Windows shows, and
every example runs as each document shows it: its history file, status and
output's shape as the source says; the lock recipe keeps both builds out."""

import os
import pty
import re
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest

from documents import (BUILD_DIR, DOCUMENTS_DIR, HISTORY, PROGRAM, SOURCE_DIR, STARTER, VERSION, check_output,
                       code_blocks_of, code_blocks_of_plain_text, manifest, read, readme_part, typed,
                       write_history, zip_readme_parts)

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests"))
from promised_figures import PROMISED  # noqa: E402

CMAKE = os.environ.get("RAND_VAL_CMAKE", "cmake")
GROFF = os.environ.get("RAND_VAL_GROFF", "groff")
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"
# The documents of the Linux build and how pandoc reads each back.
LINUX_DOCUMENTS = {"README.part.md": "gfm", "rand_val.1": "man", "ja/rand_val.1": "man", "README.md": "gfm",
                   "README.ja.md": "gfm"}
# The program's texts as the dialogue writes them under a UTF-8 locale.
FAILURE = "なんらかの原因で乱数の生成に失敗しました。".encode()


def temporary_folder(test):
    folder = tempfile.mkdtemp(prefix="rand_val_documents_")
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder


def metadata_figures():
    """The figures of docs/user/metadata.yaml: its lines `  name: "value"`
    under `figures:`."""
    with open(os.path.join(SOURCE_DIR, "docs", "user", "metadata.yaml"), encoding="utf-8") as file:
        text = file.read()
    section = re.search(r"^figures:\n((?:  .*\n)+)", text, re.MULTILINE).group(1)
    figures = {}
    for line in section.splitlines():
        match = re.fullmatch(r'  ([\w-]+): "([^"]*)"', line)
        if not match:
            raise AssertionError("not a figure: %r" % line)
        figures[match.group(1)] = match.group(2)
    return figures


class SourceTest(unittest.TestCase):
    def test_figures_stated_are_the_promised_ones(self):
        self.assertEqual(metadata_figures(), PROMISED)

    def test_source_and_translation_state_no_figure_but_through_the_table(self):
        # A figure written out in the text would not follow the table.
        # The figures that read as nothing else in the documents.
        written_out = [r"\b1\.5\b", r"\b1,500\b", r"\b1,000\b(?!,)", r"\b512\b", r"\b64 KiB", r"\b0\.1\b",
                       r"\b46\b", r"2\^62", r"\b10,000,000 (steps|回の空ループ)"]
        texts = {}
        with open(os.path.join(SOURCE_DIR, "docs", "user", "rand_val.md"), encoding="utf-8") as file:
            texts["rand_val.md"] = file.read()
        with open(os.path.join(SOURCE_DIR, "docs", "user", "po", "ja.po"), encoding="utf-8") as file:
            texts["ja.po"] = "".join(line for line in file if line.startswith(("msgstr", '"')))
        for name, text in texts.items():
            for pattern in written_out:
                self.assertNotRegex(text, pattern, name)

    def test_texts_quoted_are_the_programs_own(self):
        # A dialogue that hands out a number and one that fails write every
        # text that the documents quote.
        with open(os.path.join(SOURCE_DIR, "docs", "user", "metadata.yaml"), encoding="utf-8") as file:
            quoted = re.findall(r'^    shown: "(.*)"$', file.read(), re.MULTILINE)
        self.assertEqual(len(quoted), 5)
        written = b""
        for history in ("starter", "none"):
            folder = temporary_folder(self)
            write_history(folder, history)
            written += subprocess.run([PROGRAM], input=b"1 6\n", cwd=folder, capture_output=True,
                                      env={"LANG": "C.UTF-8"}, timeout=60).stdout
        for text in quoted:
            self.assertIn(text.encode(), written)

    def test_readme_holds_the_part_made_from_the_source(self):
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as file:
            readme = file.read()
        self.assertEqual(readme_part(readme).strip("\n"), read("README.part.md").decode().strip("\n"),
                         "README.md differs from docs/user/rand_val.md: "
                         "run `python3 docs/user/make_documents.py update .`")

    def test_a_changed_paragraph_is_named_and_no_japanese_document_is_made(self):
        copy = temporary_folder(self)
        for part in ("docs", "packaging"):
            shutil.copytree(os.path.join(SOURCE_DIR, part), os.path.join(copy, part))
        source = os.path.join(copy, "docs", "user", "rand_val.md")
        with open(source, encoding="utf-8") as file:
            text = file.read()
        changed = "Prompts and numbers go to standard output."
        self.assertIn(changed, text)
        # The build of this tree made the documents of the source as it is.
        out = os.path.join(copy, "out")
        script = os.path.join(copy, "docs", "user", "make_documents.py")
        with open(source, "w", encoding="utf-8") as file:
            file.write(text.replace(changed, "Prompts and numbers go to the standard output."))
        stale = subprocess.run([sys.executable, script, "build", copy, out, VERSION], capture_output=True,
                               text=True, timeout=120)
        self.assertEqual(stale.returncode, 1, stale.stderr)
        line = text[:text.index(changed)].count("\n") + 1
        self.assertIn("\n  docs/user/rand_val.md:%d: no current Japanese for: Prompts and numbers go to the "
                      "standard output.\n" % line, stale.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "ja", "rand_val.1")))


class DocumentsTest(unittest.TestCase):
    def test_manual_pages_render_without_a_warning(self):
        # man's own formatting as a user's `man` runs it, and groff's with
        # every warning; the English page is plain ASCII for any locale.
        staging = temporary_folder(self)
        for name, lang, device in [("rand_val.1", "C.UTF-8", "ascii"), ("ja/rand_val.1", "ja_JP.UTF-8", "utf8")]:
            with self.subTest(page=name):
                page = os.path.join(DOCUMENTS_DIR, name)
                result = subprocess.run([GROFF, "-ww", "-Kutf8", "-t", "-mandoc", "-T" + device, "-z", page],
                                        capture_output=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr.decode(errors="replace")), (0, ""))
                if shutil.which("man"):
                    local = os.path.join(staging, name.replace("/", "_"))
                    shutil.copy(page, local)
                    shown = subprocess.run(["man", "--warnings", "-l", local], capture_output=True, timeout=60,
                                           env=dict(os.environ, LANG=lang, LC_ALL=lang, MANROFFSEQ="",
                                                    MANPAGER="cat", MANWIDTH="80"))
                    self.assertEqual((shown.returncode, shown.stderr.decode(errors="replace")), (0, ""))
                    self.assertIn(b"RAND_VAL(1)", shown.stdout)
        self.assertTrue(read("rand_val.1").isascii())

    def test_no_space_before_a_closing_parenthesis_or_a_comma(self):
        # What a part left out at a line end of the source leaves behind; the
        # program's own texts, quoted as they are, keep theirs.
        with open(os.path.join(SOURCE_DIR, "docs/user/metadata.yaml"), encoding="utf-8") as file:
            own_texts = re.findall(r'^    shown: "(.*)"$', file.read(), re.M)
        for name, encoding in [("rand_val.1", "utf-8"), ("ja/rand_val.1", "utf-8"), ("README.md", "utf-8"),
                               ("README.ja.md", "utf-8"), ("README.txt", "cp932")]:
            with self.subTest(document=name):
                # troff's escapes of characters, \[u30CF_3099], as the characters
                text = re.sub(r"\\\[u([0-9A-F_]+)\]",
                              lambda match: "".join(chr(int(code, 16)) for code in match.group(1).split("_")),
                              read(name).decode(encoding))
                text = unicodedata.normalize("NFC", text)
                for own in own_texts:
                    text = text.replace(own, "")
                self.assertEqual(re.findall(r"\S [),]", text), [])

    def test_manual_pages_show_the_version_and_their_sections(self):
        # section headings in English and Japanese
        cases = [("rand_val.1", "ascii", ["NAME", "SYNOPSIS", "DESCRIPTION", "FIRST START", "THE DIALOGUE",
                                          "NUMBERS FOR SCRIPTS", "EXIT STATUS", "THE HISTORY FILE",
                                          "WHEN A NUMBER CANNOT BE GENERATED", "LANGUAGES AND PLATFORMS", "FILES",
                                          "EXAMPLES", "LIMITS", "SEE ALSO"]),
                 ("ja/rand_val.1", "utf8", ["名前", "書式", "説明", "はじめに", "対話", "スクリプトから使う", "終了コード",
                                            "履歴ファイル", "数を生成できないとき", "言語とプラットフォーム", "ファイル", "例",
                                            "制限事項", "関連項目"])]
        for name, device, headings in cases:
            with self.subTest(page=name):
                shown = subprocess.run([GROFF, "-Kutf8", "-t", "-mandoc", "-T" + device, "-P-cbou",
                                        os.path.join(DOCUMENTS_DIR, name)],
                                       capture_output=True, check=True, timeout=60).stdout.decode()
                self.assertRegex(shown, r"\nrand_val %s +\d\d\d\d-\d\d-\d\d +RAND_VAL\(1\)\n" % re.escape(VERSION))
                self.assertEqual(re.findall(r"^(\S.*)$", shown, re.MULTILINE)[1:-1], headings)
        # The header's words, made whatever the build's locale.
        self.assertRegex(subprocess.run([GROFF, "-Kutf8", "-t", "-mandoc", "-Tutf8", "-P-cbou",
                                         os.path.join(DOCUMENTS_DIR, "ja/rand_val.1")],
                                        capture_output=True, check=True, timeout=60).stdout.decode(),
                         r"\ARAND_VAL\(1\) +ユーザー コマンド +RAND_VAL\(1\)\n")

    def test_zip_readme_is_shift_jis_with_crlf_and_no_byte_order_mark(self):
        data = read("README.txt")
        self.assertFalse(data.startswith((b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff")))
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertNotRegex(data, rb"[^\r]\n|\r[^\n]")
        before, parts = zip_readme_parts(data)
        self.assertTrue(before.startswith("rand_val %s (Windows)\n" % VERSION), before)
        self.assertIn("■ 終了コード", parts["ja"])
        self.assertIn("■ Exit status", parts["en"])
        # Lines that a console of 80 columns shows whole: a wide character
        # takes two.
        for line in data.decode("cp932").split("\r\n"):
            width = sum(2 if ord(char) > 0x7F else 1 for char in line)
            self.assertLessEqual(width, 80, line)

    def test_installed_figures_name_no_path_of_the_source_tree(self):
        installed = read("measurements.md").decode()
        with open(os.path.join(SOURCE_DIR, "docs", "measurements.md"), encoding="utf-8") as file:
            source = file.read()
        self.assertRegex(source, r"bench/|build/")
        self.assertNotRegex(installed, r"bench/|build/|--write-docs")
        # Its tables are the source's, but for the tests' own mutation table.
        source = re.sub(r"<!-- mutation table: begin -->.*<!-- mutation table: end -->", "", source, flags=re.S)
        self.assertEqual([line for line in installed.splitlines() if line.startswith("| ") and "program (" not in line],
                         [line for line in source.splitlines() if line.startswith("| ") and "program (" not in line])


def staged_install(test):
    """The build installed into a staging folder, as a package would put it
    under /usr."""
    staging = temporary_folder(test)
    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", staging], check=True, capture_output=True,
                   timeout=120)
    return staging


def shown_blocks(name):
    """The code blocks of a document as the document shows them."""
    if name == "README.part.md":
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as file:
            part = readme_part(file.read())
        path = os.path.join(tempfile.mkdtemp(prefix="rand_val_readme_"), "README.part.md")
        with open(path, "w", encoding="utf-8") as file:
            file.write(part)
        try:
            return code_blocks_of(path, "gfm")
        finally:
            shutil.rmtree(os.path.dirname(path))
    return code_blocks_of(os.path.join(DOCUMENTS_DIR, name), LINUX_DOCUMENTS[name])


class ExamplesTest(unittest.TestCase):
    """Each document's code blocks are the source's, read back from the
    document; each example runs as the document shows it, in the installed
    tree (its /usr/ standing for the staging folder)."""

    @classmethod
    def setUpClass(cls):
        cls.blocks = manifest()

    def setUp(self):
        self.staging = staged_install(self)
        self.env = {"PATH": os.path.join(self.staging, "bin") + ":" + SYSTEM_PATH, "LANG": "C.UTF-8"}

    def run_example(self, text, block, env=None):
        folder = temporary_folder(self)
        write_history(folder, block["attributes"]["history"])
        given = typed(block)
        return subprocess.run(["sh", "-c", text.replace("/usr/", self.staging + "/")], cwd=folder,
                              input=given, stdin=None if given else subprocess.DEVNULL, capture_output=True,
                              env=env or self.env, timeout=60)

    def test_every_example_of_every_document_runs_as_shown(self):
        ran = 0
        for name in LINUX_DOCUMENTS:
            blocks = self.blocks[name]
            shown = shown_blocks(name)
            self.assertEqual(shown, [block["text"] for block in blocks], name)
            for text, block in zip(shown, blocks):
                # The Windows commands of README run in the Windows tests.
                if "example" not in block["classes"] or "lock" in block["classes"] or "bat" in block["classes"]:
                    continue
                with self.subTest(document=name, example=text):
                    result = self.run_example(text, block)
                    check_output(self, block, result.returncode, result.stdout)
                    if result.returncode == int(PROMISED["status-failed"]):
                        self.assertIn(FAILURE, result.stderr)
                    ran += 1
        self.assertGreater(ran, 0)

    def test_samples_show_what_the_program_writes(self):
        with open(STARTER, "rb") as file:
            starter = file.read().decode()
        for name in LINUX_DOCUMENTS:
            for text, block in zip(shown_blocks(name), self.blocks[name]):
                if "sample" not in block["classes"]:
                    continue
                with self.subTest(document=name, sample=text):
                    if "ring" in block["classes"]:
                        self.assertEqual(text, starter)
                        continue
                    # The dialogue as a terminal shows it: the output, and
                    # each line typed after its prompt.
                    folder = temporary_folder(self)
                    write_history(folder, "starter")
                    lines = [line for line in typed(block).decode().split("\n") if line]
                    run = subprocess.run([PROGRAM], input=typed(block), cwd=folder, capture_output=True,
                                         env={"LANG": "C.UTF-8"}, timeout=60)
                    shown = run.stdout.decode().replace("start : ", "start : %s\n" % lines[0], 1)
                    shown = shown.replace("end   : ", "end   : %s\n" % lines[1], 1)
                    number = re.search(r"\n\n(-?\d+)\n\n", shown).group(1)
                    expected = re.sub(r"\n\n\d+\n\n", "\n\n%s\n\n" % number, text, count=1)
                    if "dialogue" in block["classes"]:
                        self.assertEqual(shown, expected)
                    else:
                        # Described in ASCII: the lines the program writes in
                        # ASCII are the same.
                        ascii_lines = [line for line in shown.split("\n") if line.isascii()]
                        self.assertEqual([line for line in expected.split("\n") if not line.startswith("[")],
                                         ascii_lines)

    def test_developer_commands_name_what_the_tree_has(self):
        import json
        with open(os.path.join(SOURCE_DIR, "CMakePresets.json"), encoding="utf-8") as file:
            presets = json.load(file)
        workflows = {preset["name"] for preset in presets["workflowPresets"]}
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        developer = [block["text"] for block in self.blocks["README.part.md"] if "developer" in block["classes"]]
        self.assertTrue(developer)
        for text in developer:
            with self.subTest(command=text):
                workflow = re.fullmatch(r"cmake --workflow --preset (\S+)", text)
                install = re.fullmatch(r"dpkg -i build/package-linux/packages/(\S+)", text)
                if workflow:
                    self.assertIn(workflow.group(1), workflows)
                elif install:
                    self.assertEqual(install.group(1), "rand-val_%s_%s.deb" % (VERSION, architecture or "amd64"))
                else:
                    self.fail("no check for %r" % text)
        # README's own commands are scripts of the tree, which StartScriptTest
        # and CI run, and the Debian build, which DebianBuildTest runs in the
        # trees that make the packages.
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as file:
            readme = file.read()
        own = readme.replace(readme_part(readme), "")
        for command in re.findall(r"^    (\S.*)$", own, re.MULTILINE):
            with self.subTest(command=command):
                if command == "dpkg-buildpackage -us -uc":
                    self.assertTrue(os.access(os.path.join(SOURCE_DIR, "debian", "rules"), os.X_OK))
                    continue
                self.assertRegex(command, r"^\./[\w.]+$")
                self.assertTrue(os.access(os.path.join(SOURCE_DIR, command), os.X_OK))

    def test_the_lock_recipe_keeps_a_copy_out_until_it_lets_go(self):
        recipes = {name: [(text, block) for text, block in zip(shown_blocks(name), self.blocks[name])
                          if "lock" in block["classes"]] for name in LINUX_DOCUMENTS}
        excluded = set()
        for name, found in recipes.items():
            self.assertEqual(len(found), 1, name)
            text, block = found[0]
            with self.subTest(document=name):
                # As shown: it prints the ring.
                result = self.run_example(text, block)
                check_output(self, block, result.returncode, result.stdout)
                if text not in excluded:
                    assert_recipe_excludes(self, text, [os.path.join(self.staging, "bin", "rand_val")], self.env)
                    excluded.add(text)


def assert_recipe_excludes(test, recipe, program, env):
    """Runs the recipe as shown with its command held until the program has
    tried to draw: the program waits out the lock and fails, the file
    unchanged; once the recipe lets go, it draws."""
    folder = temporary_folder(test)
    write_history(folder, "starter")
    with open(STARTER, "rb") as file:
        starter = file.read()
    shims = temporary_folder(test)
    # The recipe's command, `cat`, found first on the PATH: it says when the
    # lock is held and waits for the word to go on.
    with open(os.path.join(shims, "cat"), "w") as file:
        file.write("#!/bin/sh\n: > %s/held\nwhile [ ! -e %s/go ]; do sleep 0.05; done\nexec /bin/cat \"$@\"\n"
                   % (shims, shims))
    os.chmod(os.path.join(shims, "cat"), 0o755)
    reader = subprocess.Popen(["sh", "-c", recipe], cwd=folder, stdout=subprocess.PIPE,
                              env=dict(env, PATH=shims + ":" + env["PATH"]))
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(shims, "held")):
            test.assertLess(time.monotonic(), deadline, "the recipe's command never ran")
            time.sleep(0.05)
        began = time.monotonic()
        locked_out = subprocess.run(program + ["10", "99"], cwd=folder, capture_output=True, env=env, timeout=120)
        waited = time.monotonic() - began
        with open(os.path.join(folder, HISTORY), "rb") as file:
            test.assertEqual(file.read(), starter)
        test.assertEqual(locked_out.returncode, int(PROMISED["status-failed"]), locked_out.stderr)
        test.assertGreaterEqual(waited, float(PROMISED["lock-wait-seconds"]) - 0.1)
    finally:
        open(os.path.join(shims, "go"), "w").close()
        output, _ = reader.communicate(timeout=60)
    test.assertEqual((reader.returncode, output), (0, starter))
    drawn = subprocess.run(program + ["10", "99"], cwd=folder, capture_output=True, env=env, timeout=120)
    test.assertEqual(drawn.returncode, int(PROMISED["status-done"]), drawn.stderr)
    test.assertRegex(drawn.stdout, rb"\A\d\d\r?\n\Z")


class StatementsTest(unittest.TestCase):
    """Statements of the documents that a run of the program shows."""

    def draw(self, folder, *arguments):
        result = subprocess.run([PROGRAM, *arguments], cwd=folder, capture_output=True, timeout=120,
                                env={"LANG": "C.UTF-8"})
        self.assertEqual(result.returncode, 0, result.stderr)
        return [int(n) for n in result.stdout.split()]

    def test_a_wide_range_lies_near_its_lower_bound_plus_the_loop_in_microseconds(self):
        # 0..999999 hands out the first attempt's value, the loop's time in
        # microseconds; 1..100000 is wider than that time. Each number of
        # the wide range beside a loop's time measured just before it, as
        # the machine's speed drifts from second to second under load.
        folder = temporary_folder(self)
        with open(os.path.join(folder, HISTORY), "wb") as file:
            file.write(b"-2147483648 -2147483648 -2147483648 9")
        ratios = []
        for _ in range(40):
            loop = self.draw(folder, "0", "999999")[0]
            above = self.draw(folder, "1", "100000")[0] - 1
            # Only where the range is wider than the loop's time does the
            # statement say anything.
            if 0 < loop < 50000:
                ratios.append(above / loop)
        if len(ratios) < 20:
            self.skipTest("the loop took 50 ms or more in most draws: the machine is too busy to show it")
        self.assertTrue(0.5 <= statistics.median(ratios) <= 2, sorted(ratios))

    def test_a_range_of_one_number_in_the_ring_fails_on_its_first_request(self):
        folder = temporary_folder(self)
        with open(os.path.join(folder, HISTORY), "wb") as file:
            file.write(b"5 8 9 4")
        result = subprocess.run([PROGRAM, "5", "5"], cwd=folder, capture_output=True, timeout=60,
                                env={"LANG": "C.UTF-8"})
        self.assertEqual((result.returncode, result.stdout), (int(PROMISED["status-failed"]), b""))
        self.assertIn(FAILURE, result.stderr)

    def test_characters_left_on_the_end_bounds_line_answer_the_failures_wait(self):
        # On a terminal, without a history file: "1 6 " and Enter, and the
        # program ends without another key; "1 6" and Enter, and it waits.
        for line, ends_at_once in [(b"1 6 \r", True), (b"1 6\r", False)]:
            with self.subTest(line=line):
                folder = temporary_folder(self)
                pid, terminal = pty.fork()
                if pid == 0:
                    os.chdir(folder)
                    os.execve(PROGRAM, [PROGRAM], {"LANG": "C.UTF-8", "TERM": "xterm"})
                ended = None
                try:
                    read_until(terminal, b"start : ")
                    os.write(terminal, line)
                    shown = read_until(terminal, "ENTER を押してください".encode())
                    self.assertIn(FAILURE, shown)
                    ended = wait_for_exit(pid, 1.0)
                    if not ends_at_once:
                        self.assertIsNone(ended)
                        os.write(terminal, b"\r")
                        ended = wait_for_exit(pid, 10)
                    self.assertEqual(ended, int(PROMISED["status-failed"]))
                finally:
                    if ended is None:
                        os.kill(pid, 9)
                        os.waitpid(pid, 0)
                    os.close(terminal)


def read_until(terminal, wanted, timeout=30):
    shown, deadline = b"", time.monotonic() + timeout
    while wanted not in shown:
        ready, _, _ = select.select([terminal], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError("no %r in %r" % (wanted, shown))
        shown += os.read(terminal, 4096)
    return shown


def wait_for_exit(pid, timeout):
    """The child's exit status once it ends within the timeout, else None."""
    deadline = time.monotonic() + timeout
    while True:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.02)


if __name__ == "__main__":
    unittest.main()
