"""The bash completion as the installed tree holds it, loaded the way
bash-completion loads it on first use and driven as bash drives it: COMP_WORDS,
COMP_CWORD, COMP_LINE and COMP_POINT set as bash sets them for the line, the
function called with the command, the word and the word before, and
COMPREPLY read.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from test_packages import install_into, temporary_folder, tool

BASH_COMPLETION = tool("RAND_VAL_BASH_COMPLETION")
COMPLETION = "share/bash-completion/completions/rand_val"

# Loads the command's completion from the folders of XDG_DATA_DIRS, as
# bash-completion does when the command is first completed, and prints how
# it completes, its function and the file it came from, then each word that
# COMPREPLY offers for the line in COMP_LINE, whose words are the arguments
# after bash_completion's path.
DRIVER = r"""
. "$1" || exit 3
shift
__load_completion rand_val || exit 4
complete -p rand_val
function=$(complete -p rand_val | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
shopt -s extdebug
declare -F "$function"
shopt -u extdebug
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_POINT=${#COMP_LINE}
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
"""

EVERY_OPTION = ["--", "--count", "--help", "--version", "-h", "-n"]
# Lines, and what each offers, in a folder whose files' names would be
# offered if a file name were.
CASES = [
    ("rand_val --c", ["--count"]),
    ("rand_val -", EVERY_OPTION),
    ("rand_val 1 6 -", EVERY_OPTION),
    # A count, and nothing else: not even an option.
    ("rand_val -n ", []),
    ("rand_val -n -", []),
    ("rand_val --count -", []),
    ("rand_val --count=", []),
    ("rand_val --count=1", []),
    # The bounds, before and after the options' end.
    ("rand_val ", []),
    ("rand_val 1", []),
    ("rand_val -n 3 1 ", []),
    ("rand_val -- -", []),
]
FILES = ["16", "--count.txt", "notes"]


def bash_words(line):
    """The words bash makes of a line without quotes for COMP_WORDS: split
    at blanks, and each run of COMP_WORDBREAKS' '=' or ':' a word of its
    own; a line ending in a blank has an empty word last."""
    words = re.findall(r"[=:]+|[^\s=:]+", line)
    if line[-1].isspace():
        words.append("")
    return words


class CompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.staging, cls.folder = (tempfile.mkdtemp(prefix="rand_val_completion_") for _ in range(2))
        for folder in (cls.staging, cls.folder):
            cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        install_into(cls.staging)
        for name in FILES:
            open(os.path.join(cls.folder, name), "w").close()

    def complete(self, line, program_folder=None):
        self.assertTrue(BASH_COMPLETION, "no bash_completion (Debian's bash-completion)")
        bin_folder = program_folder or os.path.join(self.staging, "bin")
        environment = {
            "PATH": f"{bin_folder}:/usr/bin:/bin", "LC_ALL": "C", "HOME": self.folder,
            "BASH_COMPLETION_USER_DIR": os.path.join(self.folder, "no-such-folder"),
            "XDG_DATA_DIRS": os.path.join(self.staging, "share"),
            "COMP_LINE": line}
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER, "driver", BASH_COMPLETION,
                                 *bash_words(line)],
                                cwd=self.folder, env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        registration, function, *offered = result.stdout.splitlines()
        return registration, function, offered

    def test_is_loaded_from_the_installed_tree_without_falling_back_to_file_names(self):
        registration, function, _ = self.complete("rand_val ")
        # No -o default or bashdefault: an empty reply offers nothing.
        self.assertEqual(registration, "complete -F _rand_val rand_val")
        self.assertRegex(function, rf"^_rand_val \d+ {re.escape(os.path.join(self.staging, COMPLETION))}$")

    def test_options_from_the_help_and_nothing_where_a_number_goes(self):
        for line, expected in CASES:
            with self.subTest(line=line):
                self.assertEqual(sorted(self.complete(line)[2]), expected)

    def test_options_follow_the_programs_help(self):
        # Another program's help: its options, and its option with a value
        # takes nothing but that value.
        folder = temporary_folder(self)
        program = os.path.join(folder, "rand_val")
        with open(program, "w") as file:
            file.write("#!/bin/sh\nprintf 'Usage: rand_val\\n\\n  -x, --extra THING  an extra\\n"
                       "  --other           another\\n'\n")
        os.chmod(program, 0o755)
        for line, expected in [("rand_val --e", ["--extra"]), ("rand_val -", ["--extra", "--other", "-x"]),
                               ("rand_val --other -", ["--extra", "--other", "-x"]),
                               ("rand_val -x -", []), ("rand_val --c", [])]:
            with self.subTest(line=line):
                self.assertEqual(sorted(self.complete(line, folder)[2]), expected)


if __name__ == "__main__":
    unittest.main()
