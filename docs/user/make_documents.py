#!/usr/bin/env python3
"""Makes every document a user reads from docs/user/rand_val.md, its
Japanese translation docs/user/po/ja.po and the figures and texts of
docs/user/metadata.yaml:

  README.part.md     README.md's part between its markers (a test compares)
  rand_val.1         the manual page; ja/rand_val.1 in Japanese
  README.md          the installed read-me; README.ja.md in Japanese
  README.txt         the .zip's read-me, Japanese then English, in
                     Shift_JIS with CR LF line breaks and no byte order mark
  measurements.md    docs/measurements.md as installed, without the paths of
                     the source tree that an installed system does not have
  examples.json      each document's code blocks, with what the source says
                     of them, for the tests that run them

  make_documents.py build SOURCE_DIR OUT_DIR VERSION
  make_documents.py update SOURCE_DIR

`update` merges the changed source into ja.po (changed paragraphs become
fuzzy, new ones empty, for a translator) and rewrites README.md's part.
`build` fails, naming each paragraph, where ja.po has no current translation
of one: the Japanese documents are never made partly English.
"""

import concurrent.futures
import email.utils
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = "docs/user/rand_val.md"
TRANSLATION = "docs/user/po/ja.po"
READER = "markdown-smart+east_asian_line_breaks"
README_BEGIN = "<!-- Made from docs/user/rand_val.md by `python3 docs/user/make_documents.py update`; a test compares. -->\n"
README_END = "<!-- End of the part made from docs/user/rand_val.md. -->\n"
WIDTH = 78

# The documents: file, target, language.
DOCUMENTS = [("README.part.md", "readme", "en"), ("rand_val.1", "man", "en"), ("ja/rand_val.1", "man", "ja"),
             ("README.md", "installed", "en"), ("README.ja.md", "installed", "ja"),
             ("README.txt", "zip", "ja+en")]
MAN_HEADER = {"en": "User Commands", "ja": "ユーザー コマンド"}
ZIP_BANNER = {"ja": "━━ 日本語 ━━", "en": "━━ English ━━"}
ZIP_NOTE = "日本語の説明のあとに英語の説明があります。 The English text follows the Japanese one."


class Failure(Exception):
    pass


def run(command, **options):
    # UTF-8 arguments and streams whatever the build's locale: pandoc reads
    # its command line in the locale's encoding.
    result = subprocess.run(command, capture_output=True, text=True, encoding="utf-8",
                            env=dict(os.environ, LC_ALL="C.UTF-8"), **options)
    if result.returncode != 0:
        raise Failure("%s failed:\n%s%s" % (command[0], result.stdout, result.stderr))
    return result.stdout


# --- The translation -------------------------------------------------------

def po_entries(path):
    """The entries of a PO file: (msgid, msgstr, fuzzy, references)."""
    entries, entry, field = [], None, None

    def close():
        if entry and entry["msgid"] is not None:
            entries.append((entry["msgid"], entry["msgstr"], entry["fuzzy"], entry["refs"]))

    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.rstrip("\n")
            if not line.strip():
                close()
                entry, field = None, None
                continue
            if entry is None:
                entry = {"msgid": None, "msgstr": "", "fuzzy": False, "refs": []}
            if line.startswith("#,"):
                entry["fuzzy"] = "fuzzy" in line
            elif line.startswith("#:"):
                entry["refs"].extend(line[2:].split())
            elif line.startswith("#"):
                pass
            elif line.startswith("msgid "):
                field = "msgid"
                entry["msgid"] = unquote(line[6:])
            elif line.startswith("msgstr "):
                field = "msgstr"
                entry["msgstr"] = unquote(line[7:])
            elif line.startswith('"'):
                entry[field] += unquote(line)
    close()
    return [e for e in entries if e[0] != ""]


def unquote(text):
    return json.loads(text)


# Markup that a translation keeps as it is: the figures and texts, the tags
# and the code (examples and samples run or compared by the tests).
# A span of English alone ({.en}) may be left out.
KEPT = [re.compile(r"\{\{[\w-]+\}\}"), re.compile(r"\]\{[^}]*\}"), re.compile(r"`[^`]*`")]


def kept_markup(text):
    return sorted(" ".join(match.split()) for pattern in KEPT for match in pattern.findall(text)
                  if not re.fullmatch(r"\]\{.*\.en\b.*\}", match))


def translation_problems(source_dir, work_dir):
    """What makes ja.po no translation of the source as it is now: each
    paragraph without a current translation, and each translation that
    changes the markup it must keep."""
    template = os.path.join(work_dir, "rand_val.pot")
    run(["po4a-updatepo", "-f", "text", "-o", "markdown", "-o", "neverwrap", "-M", "UTF-8", "-m", SOURCE, "-p", template],
        cwd=source_dir)
    translated = {msgid: msgstr for msgid, msgstr, fuzzy, _ in po_entries(os.path.join(source_dir, TRANSLATION))
                  if msgstr and not fuzzy}
    with open(os.path.join(source_dir, SOURCE), encoding="utf-8") as file:
        source = file.read()
    problems = []
    for msgid, _, _, references in po_entries(template):
        # The line the paragraph starts on; po4a names the line where its
        # block ends.
        first_line = msgid.split("\n", 1)[0]
        at = source.find(first_line)
        where = "%s:%d" % (SOURCE, source.count("\n", 0, at) + 1) if at >= 0 else references[0]
        if msgid not in translated:
            problems.append("%s: no current Japanese for: %s" % (where, shorten(msgid)))
        elif kept_markup(msgid) != kept_markup(translated[msgid]):
            problems.append("%s: the Japanese changes the markup it must keep (%s) in: %s" % (
                where, " ".join(sorted(set(kept_markup(msgid)) ^ set(kept_markup(translated[msgid])))),
                shorten(msgid)))
    return problems


def shorten(text):
    text = " ".join(text.split())
    return text if len(text) <= 100 else text[:97] + "..."


def translate(source_dir, work_dir):
    problems = translation_problems(source_dir, work_dir)
    if problems:
        raise Failure("%s is not the Japanese of %s as it is now, so the Japanese documents are not made:\n  %s\n"
                      "Run `python3 docs/user/make_documents.py update .`, then translate the entries "
                      "of %s marked fuzzy or left empty." % (TRANSLATION, SOURCE, "\n  ".join(problems), TRANSLATION))
    translated = os.path.join(work_dir, "rand_val.ja.md")
    run(["po4a-translate", "-f", "text", "-o", "markdown", "-o", "neverwrap", "-M", "UTF-8", "-L", "UTF-8", "-k", "100",
         "-m", SOURCE, "-p", TRANSLATION, "-l", translated], cwd=source_dir)
    return translated


# --- Rendering -------------------------------------------------------------

def document_tree(source_dir, markdown, target, lang, version):
    """The source as one document's pandoc tree (JSON), its tags applied."""
    return json.loads(run(["pandoc", "-f", READER, "-t", "json",
                           "--metadata-file", os.path.join(HERE, "metadata.yaml"),
                           "-M", "target=" + target, "-M", "lang=" + lang, "-M", "version=" + version,
                           "-L", os.path.join(HERE, "documents.lua"), markdown], cwd=source_dir))


def code_blocks(node, found):
    if isinstance(node, dict):
        if node.get("t") == "CodeBlock":
            (_, classes, pairs), text = node["c"]
            found.append({"text": text, "classes": classes, "attributes": dict(pairs)})
            # What a writer shows of the tags: the language alone.
            language = [c for c in classes if c in ("sh", "bat")]
            node["c"][0] = ["", language or ["text"], []]
        else:
            for value in node.values():
                code_blocks(value, found)
    elif isinstance(node, list):
        for value in node:
            code_blocks(value, found)
    return found


def write_tree(tree, writer, *options):
    return run(["pandoc", "-f", "json", "-t", writer, *options], input=json.dumps(tree))


def display_width(char):
    return 2 if unicodedata.east_asian_width(char) in "WFA" else 1


NO_LINE_START = set("、。，．・：；？！）」』】〕ー…々ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ,.;:!?)]}")
NO_LINE_END = set("（「『【〔([{")


def wrap(text, first_indent, rest_indent, width=WIDTH):
    """Breaks one paragraph into lines of at most `width` columns, counting a
    wide character as two: at spaces, and between two Japanese characters
    unless the second may not start a line or the first may not end one."""
    lines, line, line_width = [], first_indent, len(first_indent)
    break_at = None  # (index in line, whether a space is dropped there)
    for char in text:
        if char == " ":
            if line.strip():
                break_at = (len(line), True)
            line += char
            line_width += 1
            continue
        if (line and display_width(line[-1]) == 2 and display_width(char) == 2
                and char not in NO_LINE_START and line[-1] not in NO_LINE_END):
            break_at = (len(line), False)
        line += char
        line_width += display_width(char)
        if line_width > width and break_at:
            at, space = break_at
            lines.append(line[:at].rstrip())
            line = rest_indent + line[at + 1 if space else at:]
            line_width = sum(display_width(c) for c in line)
            break_at = None
    lines.append(line.rstrip())
    return lines


def wrap_blocks(text, markdown):
    """Wraps what pandoc wrote one line a paragraph: paragraphs, list items
    with their hanging indent; code is left as it is."""
    out, in_fence = [], False
    for line in text.split("\n"):
        if markdown and line.startswith("```"):
            in_fence = not in_fence
            out.append(line)
        elif in_fence or (not markdown and line.startswith("    ")) or not line.strip() or line.startswith("#"):
            out.append(line)
        else:
            item = re.match(r"(-|\d+\.)( +)", line)
            indent = " " * item.end() if item else ""
            out.extend(wrap(line[len(indent):], line[:len(indent)], indent))
    return "\n".join(out)


def render(tree, target, lang, version, date):
    if target == "man":
        title = ["-M", "title=RAND_VAL", "-M", "section=1", "-M", "header=" + MAN_HEADER[lang],
                 "-M", "footer=rand_val " + version, "-M", "date=" + date]
        # pandoc writes an ellipsis as three full stops; the dialogue's texts
        # keep theirs.
        page = write_tree(tree, "man", "-s", *title).replace("\\&...", "\\[u2026]")
        if lang == "ja":
            # groff breaks a Japanese line only between the characters that
            # its ja.tmac names; man does not load it for a page.
            page = re.sub(r"(?m)^(\.TH .*\n)", r"\1.mso ja.tmac\n.ad l\n", page, count=1)
        elif not page.isascii():
            raise Failure("the English manual page holds more than ASCII")
        return page
    if target == "readme":
        return write_tree(tree, "gfm", "--shift-heading-level-by=1", "--columns=76")
    if target == "installed":
        heading = "# rand_val %s\n\n" % version
        if lang == "en":
            return heading + write_tree(tree, "gfm", "--shift-heading-level-by=1", "--columns=76")
        return heading + wrap_blocks(write_tree(tree, "gfm", "--shift-heading-level-by=1", "--wrap=none"), True)
    return wrap_blocks(write_tree(tree, "plain", "--wrap=none"), False)


def zip_readme(parts, version):
    text = "rand_val %s (Windows)\n\n%s\n" % (version, "\n".join(wrap(ZIP_NOTE, "", "")))
    for lang in ("ja", "en"):
        text += "\n%s\n\n%s" % (ZIP_BANNER[lang], parts[lang].rstrip("\n") + "\n")
    # What Notepad and `type` both show on a Japanese Windows: code page
    # 932 with CR LF, without a byte order mark.
    return text.replace("\n", "\r\n").encode("cp932")


def installed_measurements(source_dir):
    """docs/measurements.md without the paths of the source tree: its
    renewing command and the programs' paths name files that an installed
    system does not have."""
    with open(os.path.join(source_dir, "docs", "measurements.md"), encoding="utf-8") as file:
        text = file.read()
    # The mutation table is the tests' own record, of no use beside an
    # installed program.
    patterns = [(r"\A<!-- Written by bench/measure_program\.py[^\n]*-->\n\n", ""),
                (r"<!-- mutation table: begin -->.*?<!-- mutation table: end -->\n*", ""),
                (r"<!-- Renewed by: [^\n]*-->\n\n", ""),
                (r" by `bench/measure_program\.py --(write-docs|renew-wine-speed)`",
                 " by the measuring tool of rand_val's source"),
                (r"`build/[^`]+`, (rand_val \d)", r"\1")]
    for pattern, replacement in patterns:
        text, count = re.subn(pattern, replacement, text, flags=re.DOTALL)
        if count == 0:
            raise Failure("docs/measurements.md: no %r, which the installed copy leaves out" % pattern)
    for path in re.findall(r"(?:bench|build)/[\w./-]+", text):
        raise Failure("docs/measurements.md names %s, which the installed copy cannot name" % path)
    return text


def release_date(source_dir):
    """The date of debian/changelog's latest entry: the release's, which the
    manual pages state."""
    with open(os.path.join(source_dir, "debian", "changelog"), encoding="utf-8") as file:
        trailer = re.search(r"^ -- .*>  (.+)$", file.read(), re.MULTILINE).group(1)
    return email.utils.parsedate_to_datetime(trailer).strftime("%Y-%m-%d")


def make(source_dir, out_dir, version, only_readme=False):
    with tempfile.TemporaryDirectory(prefix="rand_val_documents_") as work_dir:
        sources = {"en": os.path.join(source_dir, SOURCE)}
        if not only_readme:
            sources["ja"] = translate(source_dir, work_dir)
        date = release_date(source_dir)
        jobs = [(name, target, lang) for name, target, langs in DOCUMENTS for lang in langs.split("+")
                if target == "readme" or not only_readme]

        def one_document(job):
            name, target, lang = job
            tree = document_tree(source_dir, sources[lang], target, lang, version)
            blocks = [dict(block, lang=lang) for block in code_blocks(tree, [])]
            return render(tree, target, lang, version, date), blocks

        # Each document is two runs of pandoc: side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
            results = list(pool.map(one_document, jobs))
        made, examples, zip_parts = {}, {}, {}
        for (name, target, lang), (text, blocks) in zip(jobs, results):
            examples.setdefault(name, []).extend(blocks)
            if target == "zip":
                zip_parts[lang] = text
            else:
                made[name] = text.encode("utf-8")
        if zip_parts:
            made["README.txt"] = zip_readme(zip_parts, version)
        if not only_readme:
            made["measurements.md"] = installed_measurements(source_dir).encode("utf-8")
            made["examples.json"] = json.dumps(examples, ensure_ascii=False, indent=1).encode("utf-8")
    for name, content in made.items():
        path = os.path.join(out_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(content)
    return made


def readme_with_part(readme, part):
    begin, end = readme.find(README_BEGIN), readme.find(README_END)
    if begin < 0 or end < begin:
        raise Failure("README.md has no part marked by %r and %r" % (README_BEGIN.strip(), README_END.strip()))
    return readme[:begin + len(README_BEGIN)] + "\n" + part.rstrip("\n") + "\n\n" + readme[end:]


def project_version(source_dir):
    """The version that CMakeLists.txt's project() gives the build."""
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as file:
        return re.search(r"^project\(rand_val VERSION (\S+)", file.read(), re.MULTILINE).group(1)


def update(source_dir):
    version = project_version(source_dir)
    run(["po4a-updatepo", "-f", "text", "-o", "markdown", "-o", "neverwrap", "-M", "UTF-8",
         "--msgmerge-opt", "--backup=none", "-m", SOURCE, "-p", TRANSLATION], cwd=source_dir)
    with tempfile.TemporaryDirectory() as out_dir:
        part = make(source_dir, out_dir, version, only_readme=True)["README.part.md"].decode("utf-8")
    path = os.path.join(source_dir, "README.md")
    with open(path, encoding="utf-8") as file:
        readme = file.read()
    with open(path, "w", encoding="utf-8") as file:
        file.write(readme_with_part(readme, part))


def main(arguments):
    try:
        if len(arguments) == 4 and arguments[0] == "build":
            make(*arguments[1:])
        elif len(arguments) == 2 and arguments[0] == "update":
            update(*arguments[1:])
        else:
            sys.stderr.write(__doc__)
            return 2
    except Failure as failure:
        sys.stderr.write("make_documents.py: %s\n" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
