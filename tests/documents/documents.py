"""What the documents' tests share: the documents as the build made them,
the code blocks each shows, read back from the document itself, and the
checks of an example's status and output.

The build's examples.json lists each document's code blocks with what the
source says of them (docs/user/rand_val.md): the classes example, sample or
developer, and for an example its history file, input, status and output.
CTest passes the build's facts in RAND_VAL_* variables
(tests/documents/CMakeLists.txt).
"""

import json
import os
import re
import subprocess

SOURCE_DIR = os.environ.get("RAND_VAL_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("RAND_VAL_BUILD_DIR", "")
DOCUMENTS_DIR = os.environ.get("RAND_VAL_DOCUMENTS_DIR", "")
PROGRAM = os.environ.get("RAND_VAL_PROGRAM", "")
VERSION = os.environ.get("RAND_VAL_VERSION", "")
PANDOC = os.environ.get("RAND_VAL_PANDOC", "pandoc")
STARTER = os.path.join(SOURCE_DIR, "packaging", "rand_val_info.txt")
HISTORY = "rand_val_info.txt"


def manifest():
    with open(os.path.join(DOCUMENTS_DIR, "examples.json"), encoding="utf-8") as file:
        return json.load(file)


def read(name):
    with open(os.path.join(DOCUMENTS_DIR, name), "rb") as file:
        return file.read()


def code_blocks_of_tree(tree):
    found = []

    def walk(node):
        if isinstance(node, dict):
            if node.get("t") == "CodeBlock":
                found.append(node["c"][1])
            else:
                for value in node.values():
                    walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)

    walk(tree)
    return found


def code_blocks_of(path, reader):
    """The code blocks of a Markdown file or a manual page, as pandoc reads
    the document back."""
    result = subprocess.run([PANDOC, "-f", reader, "-t", "json", path], capture_output=True, check=True,
                            timeout=60)
    return code_blocks_of_tree(json.loads(result.stdout))


def readme_part(readme):
    """README.md's part made from the source, between its markers."""
    begin = readme.index("-->\n", readme.index("<!-- Made from docs/user/rand_val.md")) + 4
    end = readme.index("<!-- End of the part made from docs/user/rand_val.md. -->")
    return readme[begin:end]


def zip_readme_parts(data):
    """The .zip's README.txt as text, in its Japanese and English parts."""
    text = data.decode("cp932").replace("\r\n", "\n")
    before, japanese = text.split("\n━━ 日本語 ━━\n", 1)
    japanese, english = japanese.split("\n━━ English ━━\n", 1)
    return before, {"ja": japanese, "en": english}


def indented_runs(text):
    """The runs of lines indented by four spaces that follow an empty line
    in plain text, with the empty lines inside them: where a code block can
    be. A list item's wrapped lines follow their item's first line, not an
    empty line."""
    runs, lines, run, after_empty = [], text.split("\n"), None, True
    for line in lines:
        if line.startswith("    ") and (run is not None or after_empty):
            run = (run or []) + [line[4:]]
        elif not line.strip() and run is not None:
            run.append("")
        else:
            if run is not None:
                runs.append(run)
            run = None
        after_empty = not line.strip()
    if run is not None:
        runs.append(run)
    return ["\n".join(run).strip("\n") for run in runs]


def code_blocks_of_plain_text(text, expected):
    """The code blocks of plain text, which marks them by indentation
    alone: the expected blocks as the text shows them, in order, and every
    indented run of the text made of them. Returns the blocks found; fails
    where the text shows a block otherwise or shows another."""
    runs = indented_runs(text)
    found, pending = [], list(expected)
    for run in runs:
        rest = run
        while pending and (rest == pending[0] or rest.startswith(pending[0] + "\n\n")):
            found.append(pending[0])
            rest = rest[len(pending[0]):].lstrip("\n")
            pending.pop(0)
        if rest:
            raise AssertionError("the text shows a code block that the source does not make: %r" % rest)
    if pending:
        raise AssertionError("the text does not show the code blocks %r" % pending)
    return found


def write_history(folder, history):
    if history == "starter":
        with open(STARTER, "rb") as source, open(os.path.join(folder, HISTORY), "wb") as file:
            file.write(source.read())
    elif history != "none":
        raise AssertionError("unknown history %r" % history)


def typed(block):
    """What an example or sample types: its input's lines, "|" between them."""
    given = block["attributes"].get("input")
    return None if given is None else "".join(line + "\n" for line in given.split("|")).encode()


NUMBER_SHOWN = re.compile(rb"\r?\n\r?\n(-?\d+)\r?\n\r?\n")
RING = re.compile(rb"\A-?\d+ -?\d+ -?\d+ -?\d+ *\Z")


def check_output(test, block, status, output):
    """Checks an example's status and the shape of its output against what
    the source says of it."""
    attributes = block["attributes"]
    test.assertEqual(status, int(attributes["status"]), output)
    shape = attributes["output"]
    if shape in ("numbers", "dialogue"):
        low, high, count = int(attributes["low"]), int(attributes["high"]), int(attributes["count"])
        if shape == "numbers":
            test.assertRegex(output, rb"\A(-?\d+\r?\n)*\Z")
            numbers = [int(n) for n in output.split()]
        else:
            numbers = [int(n) for n in NUMBER_SHOWN.findall(output)]
        test.assertEqual(len(numbers), count, output)
        test.assertTrue(all(low <= n <= high for n in numbers), numbers)
    elif shape == "ring":
        test.assertRegex(output, RING)
    elif shape == "empty":
        test.assertEqual(output, b"")
    elif shape == "usage":
        test.assertIn(b"rand_val", output)
        test.assertIn(b"-n", output)
        test.assertIn(b"--version", output)
    else:
        raise AssertionError("unknown output %r" % shape)
