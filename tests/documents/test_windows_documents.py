"""The .zip's read-me, as the Windows build made it from docs/user: each of
its commands runs under Wine's cmd and its batch file as a batch file, in
both languages' parts, as the read-me shows them; and README's lock recipe
keeps the Windows copy out under Wine too."""

import os
import subprocess
import unittest

from documents import (DOCUMENTS_DIR, PROGRAM, check_output, code_blocks_of, code_blocks_of_plain_text, manifest,
                       read, write_history, zip_readme_parts)
from test_documents import assert_recipe_excludes, temporary_folder

WINE = os.environ.get("RAND_VAL_WINE", "wine")


def wine_env():
    env = dict(os.environ, LANG="C.UTF-8")
    # cmd finds the program through the PATH, as in the folder it was unpacked to.
    env["WINEPATH"] = "Z:" + os.path.dirname(os.path.abspath(PROGRAM)).replace("/", "\\")
    return env


class ZipReadmeTest(unittest.TestCase):
    def test_every_command_and_the_batch_file_run_under_cmd_as_shown(self):
        blocks = manifest()["README.txt"]
        _, parts = zip_readme_parts(read("README.txt"))
        runs = {}
        for lang, part in parts.items():
            mine = [block for block in blocks if block["lang"] == lang]
            shown = code_blocks_of_plain_text(part, [block["text"] for block in mine])
            for text, block in zip(shown, mine):
                if "example" in block["classes"] and text not in runs:
                    runs[text] = (block, self.start(text, block))
        # README shows the same commands, from the same source.
        readme = manifest()["README.part.md"]
        shown = code_blocks_of(os.path.join(DOCUMENTS_DIR, "README.part.md"), "gfm")
        self.assertEqual(shown, [block["text"] for block in readme])
        for text, block in zip(shown, readme):
            if "example" in block["classes"] and "bat" in block["classes"]:
                self.assertIn(text, runs)
        self.assertTrue(any("batch" in block["classes"] for block, _ in runs.values()))
        for text, (block, process) in runs.items():
            with self.subTest(example=text):
                output, _ = process.communicate(timeout=300)
                check_output(self, block, process.returncode, output)

    def start(self, text, block):
        """Starts an example in a folder of its own: a batch file as a
        batch file, a command as cmd's command line; Wine's start takes
        seconds, so they run side by side."""
        folder = temporary_folder(self)
        write_history(folder, block["attributes"]["history"])
        if "batch" in block["classes"]:
            with open(os.path.join(folder, "example.bat"), "wb") as file:
                file.write(text.replace("\n", "\r\n").encode("cp932") + b"\r\n")
            command = [WINE, "cmd", "/c", "example.bat"]
        else:
            command = [WINE, "cmd", "/c", text]
        return subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=wine_env())


class LockRecipeTest(unittest.TestCase):
    def test_the_readme_recipe_keeps_the_windows_copy_out(self):
        blocks = manifest()["README.part.md"]
        shown = code_blocks_of(os.path.join(DOCUMENTS_DIR, "README.part.md"), "gfm")
        self.assertEqual(shown, [block["text"] for block in blocks])
        recipe = [text for text, block in zip(shown, blocks) if "lock" in block["classes"]]
        self.assertEqual(len(recipe), 1)
        assert_recipe_excludes(self, recipe[0], [WINE, PROGRAM], wine_env())


if __name__ == "__main__":
    unittest.main()
